// The program on a slow disk: every fsync of its own process waits 300 ms.
// Nothing the user does waits for the stores, and what the model holds at a
// normal exit is what the stores hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

int lines_of(std::filesystem::path const& file)
{
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

}  // namespace

TEST(SlowDiskE2E, KeysAreHandledWhileTheStoresAreWrittenAndTheExitWritesTheModel)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    server.add("/dos", test_page("Dos"));
    TempDir logs;
    auto fsyncs = logs.path() / "fsyncs.txt";
    Program p(Env{{"SORVEL_DEBUG", ""},
                  {"LD_PRELOAD", SORVEL_SLOW_FSYNC},
                  {"SORVEL_TEST_FSYNC_DELAY_MS", "300"},
                  {"SORVEL_TEST_FSYNC_LOG", fsyncs.string()},
                  // The shim comes before a sanitizer's runtime in the list of libraries.
                  {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    p.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    p.activate();

    // A typed navigation, and Ctrl+T right after it: both stores' writes of
    // the navigation are still waiting on the disk when the key comes.
    p.key("ctrl+l");
    ASSERT_TRUE(p.wait_for_address_focus());
    p.type(server.url("/dos"));
    // Return, and Ctrl+T 100 ms after it, as one sequence of keys.
    run_command({"xdotool", "key", "--clearmodifiers", "--delay", "100", "Return", "ctrl+t"});
    // The strip shows the new tab, chosen, while the disk is still busy.
    EXPECT_TRUE(p.wait_for_page(Page::Chrome, "#tablist .tab", [](PageQuery const& q) {
        auto tabs = q.shown();
        return tabs.size() == 2 && !tabs[0].has_class("on") && tabs[1].has_class("on");
    }));
    ASSERT_TRUE(Program::wait_until([&] {
        auto session = parse_session(p.read_store("session.json").value_or(""));
        return session &&
               session->tabs == std::vector<std::string>{server.url("/dos"), server.url("/inicio")};
    }));

    p.close_request();
    ASSERT_EQ(p.wait_exit(30s), 0);
    auto session = parse_session(p.read_store("session.json").value_or(""));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tabs, (std::vector<std::string>{server.url("/dos"), server.url("/inicio")}));
    EXPECT_EQ(session->active, 1u);
    auto history = parse_history(p.read_store("history.json").value_or(""));
    ASSERT_TRUE(history);
    std::vector<std::string> visited;
    for (auto const& entry : *history)
        visited.push_back(entry.url);
    EXPECT_NE(std::ranges::find(visited, server.url("/dos")), visited.end());
    EXPECT_NE(std::ranges::find(visited, server.url("/inicio")), visited.end());
    // The disk was slow, for the program alone: every line names its process.
    EXPECT_GT(lines_of(fsyncs), 2);
    std::ifstream in(fsyncs);
    for (std::string call, pid; in >> call >> pid;)
        EXPECT_EQ(pid, std::to_string(p.pid()));
}
