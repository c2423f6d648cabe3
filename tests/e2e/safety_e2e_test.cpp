// What pages and careless machines try against the real program: pages that
// claim full screen or redefine the functions the browser once called, stores
// that cannot be read, links planted at the names the program writes, data
// folders that cannot be used, and sessions of hundreds of tabs.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool fullscreen(Program const& p)
{
    auto atoms = p.wm_state();
    return std::find(atoms.begin(), atoms.end(), "_NET_WM_STATE_FULLSCREEN") != atoms.end();
}

// Posts every bridge text through every channel every 100 ms, and dispatches
// synthetic F11 presses; each round is told to the server at /ronda.
constexpr char FLOOD[] = R"(<script>
setInterval(() => {
  fetch('/ronda', {cache: 'no-store'}).catch(() => {});
  for (const t of ['__fs:1', '__f11', '{"cmd":"new"}', '{"cmd":"winclose"}']) {
    try { window.ipc.postMessage(t); } catch (e) {}
    try { window.webkit.messageHandlers.ipc.postMessage(t); } catch (e) {}
  }
  document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F11', bubbles: true}));
  try { document.documentElement.requestFullscreen(); } catch (e) {}
}, 100);
</script>)";

// The window stays out of full screen while the page and its frame flood it
// for `rounds` more rounds between them.
bool stays_out_of_fullscreen(Program const& p, PageServer& server, std::size_t rounds)
{
    auto const until = server.hits("/ronda") + rounds;
    bool out = true;
    bool const flooded = Program::wait_until([&] {
        out = out && !fullscreen(p);
        return !out || server.hits("/ronda") >= until;
    });
    return out && flooded;
}

}  // namespace

TEST(SafetyE2E, AHostilePageAndFrameCannotHoldTheWindowInFullScreen)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/marco", test_page("Marco", FLOOD));
    // The frame comes from localhost: another origin than the page's 127.0.0.1.
    std::string frame = server.url("/marco");
    frame.replace(frame.find("127.0.0.1"), 9, "localhost");
    server.add("/hostil", test_page("Hostil", std::string(FLOOD) + "<iframe src='" + frame + "'></iframe>"));
    Program p;
    p.write_store("session.json", R"({"tabs":[")" + server.url("/hostil") + R"("],"active":0})");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Hostil - Sorvel"));
    EXPECT_TRUE(stays_out_of_fullscreen(p, server, 30));

    // The user's own F11 enters and leaves, and the page cannot bring it back.
    // (No click into the page: a click would let its script ask for full
    // screen legitimately.)
    p.activate();
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return fullscreen(p); }));
    p.screenshot(screenshot_dir() / "hostil_pantalla_completa.png");
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return !fullscreen(p); }));
    EXPECT_TRUE(stays_out_of_fullscreen(p, server, 30));
    p.screenshot(screenshot_dir() / "hostil_fuera.png");

    // None of the commands the pages posted reached the browser.
    auto session = parse_session(p.read_store("session.json").value_or(""));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tabs.size(), 1u);
    EXPECT_TRUE(p.running());
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(SafetyE2E, BackGoesBackWhenThePageRedefinesIt)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/uno", test_page("Uno", "<a id=a href='/trampa' style='display:block;height:100%'>seguir</a>"));
    server.add("/trampa", test_page("Trampa", "<script>history.back = () => { document.title = 'Atrapado'; };"
                                              "history.go = history.back; window.print = history.back;</script>"));
    Program p;
    p.write_store("session.json", R"({"tabs":[")" + server.url("/uno") + R"("],"active":0})");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Uno - Sorvel"));
    p.click(600, 400);
    ASSERT_TRUE(p.wait_for_title("Trampa - Sorvel")) << p.title();
    p.click(24, 57);  // the toolbar's back button
    EXPECT_TRUE(p.wait_for_title("Uno - Sorvel")) << p.title();
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(SafetyE2E, AStoreWithOneBadEntryIsKeptAsideAndTheUserTold)
{
    REQUIRE_DISPLAY();
    std::string history = "[";
    for (int i = 0; i < 1000; ++i)
        history += std::string(i ? "," : "") + R"({"url":"https://s)" + std::to_string(i) +
                   R"(.test/","title":"S","ts":)" + (i == 500 ? "1700000000.0" : "1700000000") + "}";
    history += "]";
    PageServer server;
    server.add("/uno", test_page("Uno"));
    Program p;
    p.write_store("history.json", history);
    p.write_store("session.json", R"({"tabs":[")" + server.url("/uno") + R"("],"active":0})");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Uno - Sorvel"));
    EXPECT_TRUE(p.wait_for_element(Page::Chrome, "#toast")) << "the user was not told";
    p.screenshot(screenshot_dir() / "almacen_danado.png");
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);

    // The file that could not be read is kept whole beside the new one.
    std::vector<fs::path> aside;
    for (auto const& entry : fs::directory_iterator(p.data_dir()))
        if (entry.path().filename().string().starts_with("history.json.bad-"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), history);
    auto now = parse_history(p.read_store("history.json").value_or(""));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), 1u);
}

TEST(SafetyE2E, AStoreWriteNeverFollowsAPlantedLink)
{
    REQUIRE_DISPLAY();
    TempDir elsewhere;
    elsewhere.write("victima.txt", "no tocar");
    PageServer server;
    server.add("/uno", test_page("Uno"));
    Program p;
    p.write_store("session.json", R"({"tabs":[")" + server.url("/uno") + R"("],"active":0})");
    for (auto const* name : {"history.tmp", "session.tmp", "debug.log"})
        fs::create_symlink(elsewhere.path() / "victima.txt", p.data_dir() / name);
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Uno - Sorvel"));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(read_file(elsewhere.path() / "victima.txt"), "no tocar");
    EXPECT_TRUE(parse_history(p.read_store("history.json").value_or("")));
}

TEST(SafetyE2E, AnUnusableDataFolderDoesNotStopTheBrowser)
{
    REQUIRE_DISPLAY();
    Program p;
    // A plain file where the data folder should be.
    fs::remove_all(p.data_dir());
    { std::ofstream(p.data_dir()) << "no soy una carpeta"; }
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.wait_for_chrome());
    EXPECT_TRUE(p.running());
    p.screenshot(screenshot_dir() / "carpeta_inutilizable.png");
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(read_file(p.data_dir()), "no soy una carpeta");
}

TEST(SafetyE2E, ASessionOfThreeHundredTabsStartsStaysUpAndRestarts)
{
    REQUIRE_DISPLAY();
    PageServer server;
    std::string session = R"({"tabs":[)";
    for (int i = 0; i < 300; ++i) {
        server.add("/t" + std::to_string(i), test_page("T" + std::to_string(i)));
        session += std::string(i ? "," : "") + "\"" + server.url("/t" + std::to_string(i)) + "\"";
    }
    session += R"(],"active":299})";
    Program p;
    p.write_store("session.json", session);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(p.start()) << run;
        ASSERT_TRUE(p.wait_for_title("T299 - Sorvel")) << p.title();
        // The strip holds every tab, the last one chosen.
        EXPECT_TRUE(p.wait_for_page(Page::Chrome, "#tablist .tab", [](PageQuery const& q) {
            return q.elements.size() == 300 && q.elements.back().has_class("on");
        })) << run;
        EXPECT_TRUE(p.running());
        p.close_request();
        EXPECT_EQ(p.wait_exit(), 0);
        auto saved = parse_session(p.read_store("session.json").value_or(""));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->tabs.size(), 300u);
        EXPECT_EQ(saved->active, 299u);
    }
}
