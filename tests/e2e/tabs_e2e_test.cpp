// Tabs of the real program that must never leave a dead page or take the
// program down: closed in full screen, made active by a close, opened by the
// hundred.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

bool in_fullscreen(std::string const& id)
{
    return run_command({"xprop", "-id", id, "_NET_WM_STATE"}).out.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

// A page that puts its whole document in full screen at a click anywhere and
// says in its title whether it is there.
std::string fullscreen_page()
{
    return test_page("fuera", "<button id=b style='width:100%;height:100%'>pantalla</button>") +
           "<script>b.onclick = () => document.documentElement.requestFullscreen();"
           "document.onfullscreenchange = () => document.title = document.fullscreenElement ? 'dentro' : 'fuera';"
           "</script>";
}

}  // namespace

// The pages of both tests: a page that holds full screen, and one that opens
// it in a popup.
struct FullscreenPages {
    PageServer server;
    FullscreenPages()
    {
        server.add("/pantalla", fullscreen_page());
        server.add("/abre",
                   test_page("Abre", "<div id=d style='width:100%;height:100%;background:#0a0'></div>") +
                       "<script>d.onclick = () => window.open('/pantalla', '', 'width=400,height=300');</script>");
    }
    int loads(std::string const& path)
    {
        auto requested = server.requested();
        return static_cast<int>(std::count(requested.begin(), requested.end(), path));
    }
};

TEST(TabsE2E, ATabClosedInFullScreenLeavesItAndTheProgramLives)
{
    REQUIRE_DISPLAY();
    FullscreenPages pages;
    auto& server = pages.server;
    // Ctrl+W while its page holds full screen, then the window's close while
    // the new tab's page holds it.
    Program p;
    p.write_store("settings.json", R"({"home":")" + server.url("/pantalla") + "\"}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("fuera - Sorvel"));
    p.activate();
    p.click(600, 400);
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    ASSERT_TRUE(p.wait_for_title("dentro - Sorvel"));
    p.key("ctrl+w");
    // The home page comes again in a new tab, in a window out of full screen.
    EXPECT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    EXPECT_TRUE(p.wait_for_title("fuera - Sorvel"));
    ASSERT_TRUE(p.running());
    p.click(600, 400);
    ASSERT_TRUE(p.wait_for_title("dentro - Sorvel"));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(TabsE2E, APopupClosedInFullScreenAndThenItsOpenerTabLeaveTheProgramAlive)
{
    REQUIRE_DISPLAY();
    FullscreenPages pages;
    auto& server = pages.server;
    Program p;
    p.write_store("settings.json", R"({"home":")" + server.url("/abre") + "\"}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Abre - Sorvel"));
    p.activate();
    p.click(300, 400);
    std::string popup;
    ASSERT_TRUE(Program::wait_until([&] {
        auto ids = popup_windows(p);
        popup = ids.size() == 1 ? ids.front() : "";
        return !popup.empty() && window_name(popup) == "fuera";
    }));
    run_command({"xdotool", "windowactivate", "--sync", popup});
    run_command({"xdotool", "mousemove", "--window", popup, "200", "150", "click", "1"});
    ASSERT_TRUE(Program::wait_until([&] { return window_name(popup) == "dentro"; }));
    run_command({"wmctrl", "-i", "-c", popup});
    ASSERT_TRUE(Program::wait_until([&] { return popup_windows(p).empty(); }));
    ASSERT_TRUE(p.running());
    auto abre_loads = [&] { return pages.loads("/abre"); };
    auto const before = abre_loads();
    p.key("ctrl+w");
    // The home page in a new tab, then one more, which only a program
    // still alive opens.
    ASSERT_TRUE(Program::wait_until([&] { return abre_loads() == before + 1; }));
    p.key("ctrl+t");
    EXPECT_TRUE(Program::wait_until([&] { return abre_loads() == before + 2; }));
    EXPECT_FALSE(in_fullscreen(p.window()));
    ASSERT_TRUE(p.running());
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(TabsE2E, TheRestoredNeighbourOfAClosedTabLoads)
{
    REQUIRE_DISPLAY();
    PageServer server;
    for (auto const* name : {"A", "B", "C"})
        server.add(std::string("/") + name, test_page(name));
    Program p;
    p.write_store("session.json", R"({"tabs":[")" + server.url("/A") + "\",\"" + server.url("/B") + "\",\"" +
                                      server.url("/C") + R"("],"active":1})");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("B - Sorvel"));
    p.key("ctrl+w");
    EXPECT_TRUE(p.wait_for_title("C - Sorvel"));
    auto requested = server.requested();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/A"), 0);
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(TabsE2E, ThreeHundredAddressesStartWithOnlyTheShownOneLoading)
{
    REQUIRE_DISPLAY();
    PageServer server;
    std::vector<std::string> addresses;
    for (int i = 0; i < 300; ++i) {
        auto path = "/p" + std::to_string(i);
        server.add(path, test_page("P" + std::to_string(i)));
        addresses.push_back(server.url(path));
    }
    Program p;
    ASSERT_TRUE(p.start(addresses));
    ASSERT_TRUE(p.wait_for_title("P299 - Sorvel"));
    // Another tab gets its page when it is shown.
    p.key("ctrl+1");
    ASSERT_TRUE(p.wait_for_title("P0 - Sorvel"));
    ASSERT_TRUE(p.running());
    auto requested = server.requested();
    std::erase(requested, "/favicon.ico");
    std::sort(requested.begin(), requested.end());
    requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
    EXPECT_EQ(requested, (std::vector<std::string>{"/p0", "/p299"}));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
