// Engine processes that die under the program, and web pages kept out of the
// interface's processes, on the real program.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "support/e2e.h"
#include "support/processes.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr int TOOLBAR_Y = 58;
constexpr int BAR_Y = 94;
constexpr int MENU_HISTORY_Y = 279;
Rgb const WHITE{255, 255, 255};

int tab_x(int i) { return 6 + i * 212 + 90; }

std::set<pid_t> web_processes(pid_t root) { return web_processes_below(root); }

// A page whose process stands out by its memory: 200 MiB, written to.
std::string big_page(std::string const& title)
{
    return test_page(title, "<script>window.big = new Uint8Array(200 << 20).fill(1);</script>");
}
constexpr long BIG_KIB = 280 * 1024;  // an interface process holds some 180 MiB

std::set<pid_t> big_processes(pid_t root)
{
    std::set<pid_t> big;
    for (pid_t pid : web_processes(root))
        if (resident_kib(pid) > BIG_KIB)
            big.insert(pid);
    return big;
}

// Each web process under `root` with its resident KiB, for a failure's message.
std::string resident_sizes(pid_t root)
{
    std::string text;
    for (pid_t pid : web_processes(root))
        text += std::to_string(pid) + ": " + std::to_string(resident_kib(pid)) + " KiB ";
    return text;
}

struct Browser {
    PageServer server;
    std::unique_ptr<Program> program;

    Browser()
    {
        server.add("/grande", big_page("Grande"));
        server.add("/otra", big_page("Otra"));
        server.add("/inicio", test_page("Inicio"));
        server.add("/dos", test_page("Dos"));
        // Busy for good once its title is known.
        server.add("/ocupada", test_page("Ocupada", "<script>setTimeout(() => { for (;;) { } }, 300);</script>"));
        program = std::make_unique<Program>();
    }

    void home(std::string const& path) const
    {
        program->write_store("settings.json", R"({"home":")" + server.url(path) + "\"}");
    }

    std::string scratch() const
    {
        return std::string("tmp_proceso_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    }
    Rgb at(int x, int y) const
    {
        auto path = screenshot_dir() / scratch();
        program->screenshot(path);
        auto g = program->geometry();
        return Program::pixel(path, g.x + x, g.y + y);
    }
    // Several points of one screenshot.
    std::vector<Rgb> at(std::vector<std::pair<int, int>> const& points) const
    {
        auto path = screenshot_dir() / scratch();
        program->screenshot(path);
        auto g = program->geometry();
        std::vector<Rgb> colours;
        for (auto [x, y] : points)
            colours.push_back(Program::pixel(path, g.x + x, g.y + y));
        return colours;
    }
    int width() const { return program->geometry().width; }

    bool start(std::string const& title, std::vector<std::string> const& args = {})
    {
        return program->start(args) && program->wait_for_title(title) && program->wait_for_chrome();
    }

    // Opens the menu with its button; true once the panel shows its rows.
    bool open_menu() const
    {
        return program->click_element(Page::Chrome, "#menu") &&
               program->wait_for_element(Page::Overlay, "button.item", 10s).has_value();
    }

    void go(std::string const& path) const
    {
        program->click(900, BAR_Y);  // the empty end of the bar gives the chrome the keyboard
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key("ctrl+l");
        EXPECT_TRUE(program->wait_for_address_focus());
        program->type(server.url(path));
        program->key("Return");
    }
};

}  // namespace

TEST(ProcessE2E, AKilledTabProcessShowsOurPageAndVolverACargarBringsThePageBack)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.home("/grande");
    ASSERT_TRUE(b.start("Grande - Sorvel"));
    auto& p = *b.program;
    std::set<pid_t> tab;
    ASSERT_TRUE(Program::wait_until([&] { return (tab = big_processes(p.pid())).size() == 1; }));

    ::kill(*tab.begin(), SIGKILL);
    ASSERT_TRUE(p.wait_for_title("Esta página ha dejado de funcionar - Sorvel")) << p.title();
    p.screenshot(screenshot_dir() / "pagina_caida.png");
    EXPECT_TRUE(p.running());

    // The button is the page's one control: Tab reaches it, Return presses it.
    p.click(300, 700);
    EXPECT_TRUE(p.wait_for_page(Page::Chrome, "body", [](PageQuery const& q) { return !q.focus; }));
    p.key("Tab");
    p.key("Return");
    ASSERT_TRUE(p.wait_for_title("Grande - Sorvel")) << p.title();
    EXPECT_TRUE(Program::wait_until([&] { return big_processes(p.pid()).size() == 1; }));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ProcessE2E, AKilledInterfaceProcessBringsBackTheStripTheToolbarAndTheOpenPanel)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.home("/inicio");
    // Only the last address loads at start; the other tab waits for its view.
    ASSERT_TRUE(b.start("Grande - Sorvel", {b.server.url("/otra"), b.server.url("/grande")}));
    auto& p = *b.program;
    // The tab page stands out by its memory; the interface's process is the other.
    std::set<pid_t> interface;
    ASSERT_TRUE(Program::wait_until([&] {
        auto all = web_processes(p.pid());
        auto big = big_processes(p.pid());
        interface.clear();
        for (pid_t pid : all)
            if (!big.contains(pid))
                interface.insert(pid);
        return big.size() == 1 && interface.size() == 1;
    })) << resident_sizes(p.pid());
    // The points below are compared on the screen: the panel is drawn once its left border crosses the page.
    auto const under = b.at(b.width() - 328, 400);
    ASSERT_TRUE(b.open_menu());
    ASSERT_TRUE(Program::wait_until([&] { return b.at(b.width() - 328, 400) != under; }, 10s));
    // The active tab, the other one and a row of the panel.
    std::vector<std::pair<int, int>> const points{{tab_x(1), 30}, {tab_x(0), 30}, {b.width() - 228, MENU_HISTORY_Y}};
    auto const drawn = b.at(points);
    ASSERT_EQ(drawn[0], WHITE);

    auto const before = web_processes(p.pid());
    ::kill(*interface.begin(), SIGKILL);
    auto const killed = std::chrono::steady_clock::now();
    // The interface pages in a new process, drawing the strip with both tabs and the panel where it was.
    ASSERT_TRUE(Program::wait_until(
        [&] { return std::ranges::any_of(web_processes(p.pid()), [&](pid_t pid) { return !before.contains(pid); }); },
        10s));
    ASSERT_TRUE(Program::wait_until([&] { return b.at(points) == drawn; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
    p.screenshot(screenshot_dir() / "interfaz_recuperada.png");

    // Both answer: the panel opens the history, whose tab the strip then shows.
    p.click(b.width() - 228, MENU_HISTORY_Y);
    ASSERT_TRUE(p.wait_for_title("Historial - Sorvel")) << p.title();
    EXPECT_TRUE(Program::wait_until([&] { return b.at(tab_x(2), 30) == WHITE; }));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ProcessE2E, ABusyPageSentToTheSettingsTabLeavesTheStripAndTheFieldResponsive)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.home("/inicio");
    ASSERT_TRUE(b.start("Inicio - Sorvel"));
    auto& p = *b.program;
    ASSERT_TRUE(b.open_menu());
    ASSERT_TRUE(p.click_element(Page::Overlay, "button.item", 1, "Configuración"));
    ASSERT_TRUE(p.wait_for_title("General - Sorvel"));
    // The settings page runs once it has its first state: its home field filled.
    ASSERT_TRUE(p.wait_for_page(Page::Settings, "#home", [&](PageQuery const& q) {
        return !q.elements.empty() && q.elements[0].value == b.server.url("/inicio");
    }));
    auto const before = web_processes(p.pid());

    b.go("/ocupada");
    ASSERT_TRUE(p.wait_for_title("Ocupada - Sorvel")) << p.title();
    // The busy page runs in a process that was not there before.
    // Busy: nearly all of a quarter second or more since it was first seen.
    struct Seen {
        long ticks;
        std::chrono::steady_clock::time_point at;
    };
    std::map<pid_t, Seen> seen;
    ASSERT_TRUE(Program::wait_until([&] {
        auto table = process_table();
        auto const now = std::chrono::steady_clock::now();
        for (pid_t pid : web_processes(p.pid())) {
            auto info = table.find(pid);
            if (info == table.end())
                continue;
            auto const& first = seen.try_emplace(pid, Seen{info->second.cpu_ticks, now}).first->second;
            auto const span = std::chrono::duration<double>(now - first.at).count();
            if (span >= 0.25 && info->second.cpu_ticks - first.ticks >= 0.8 * span * sysconf(_SC_CLK_TCK)) {
                EXPECT_FALSE(before.contains(pid)) << "the busy page runs in an interface page's process";
                return true;
            }
            if (span >= 1.0)
                seen.erase(pid);  // a fresh start: busy now, not on average since then
        }
        return false;
    }));

    // The strip's new-tab button and the address field still work.
    p.click(6 + 2 * 212 + 15, 18);
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel", 10s)) << p.title();
    b.go("/dos");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel", 10s)) << p.title();
    p.kill_now();
}

// The engine's menu would hold the pointer: the next click would only close
// it. Without one, each click after a right click selects its tab at once.
TEST(ProcessE2E, ARightClickOnTheInterfaceShowsNoEngineMenu)
{
    REQUIRE_DISPLAY();
    Browser b;
    b.home("/inicio");
    ASSERT_TRUE(b.start("Dos - Sorvel", {b.server.url("/inicio"), b.server.url("/dos")}));
    auto& p = *b.program;
    struct Spot {
        char const* name;
        int x, y;
    } const spots[] = {{"tab strip", 800, 18}, {"toolbar", 90, TOOLBAR_Y}, {"bookmarks bar", 900, BAR_Y}};
    int tab = 0;
    for (auto const& spot : spots) {
        SCOPED_TRACE(spot.name);
        p.click(spot.x, spot.y, 3);
        // The chrome page answers after the right click: an engine menu would have been asked for by then.
        EXPECT_TRUE(p.wait_for_chrome());
        p.click(tab_x(tab), 18);
        ASSERT_TRUE(p.wait_for_title(tab == 0 ? "Inicio - Sorvel" : "Dos - Sorvel", 5s)) << p.title();
        EXPECT_TRUE(Program::wait_until([&] { return b.at(tab_x(tab), 30) == WHITE; }, 5s));
        tab = 1 - tab;
    }
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
