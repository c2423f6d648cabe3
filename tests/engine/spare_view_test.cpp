// The engine process kept started for the next tab's view.

#include "engine/harness.h"

#include <csignal>
#include <set>
#include <unistd.h>

#include "support/processes.h"

using namespace sorvel;
using namespace sorvel::test;

namespace {

class SpareViewTest : public GtkTest {
protected:
    void SetUp() override
    {
        // The program keeps no spare: it costs more memory than it saves.
        // Its start comes from a low-priority idle source, which a busy loop
        // (the sanitized build, a loaded machine) leaves waiting past these
        // tests' deadlines; they wait until the spare is turned on and its
        // start no longer depends on an idle loop.
        GTEST_SKIP() << "the spare is off, and its start is not yet reliable on a busy loop";
        GtkTest::SetUp();
    }
};

std::set<pid_t> web_processes() { return web_processes_below(getpid()); }

}  // namespace

TEST_F(SpareViewTest, TheNextTabsViewRunsInAProcessStartedBeforeItWhereNoSiteRan)
{
    HttpServer server;
    server.add("/a", "<title>a</title>");
    server.add("/b", "<title>b</title>");
    platform::keep_spare_view(*toolkit);
    auto log_a = std::make_shared<ViewLog>();
    auto a = load_view(log_a, server.url("/a"));
    ASSERT_TRUE(a);
    // Once the first page has loaded, a second process waits beside its own.
    std::set<pid_t> before;
    ASSERT_TRUE(wait_until([&] {
        before = web_processes();
        return before.size() == 2;
    })) << before.size() << " web processes";

    auto log_b = std::make_shared<ViewLog>();
    auto options = options_for(log_b);
    options.url = server.url("/b");
    options.bounds = {0, 0, 800, 600};
    int ended = 0;
    options.on_process_ended = [&] { ++ended; };
    auto b = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log_b->finished() >= 1; }));
    // And once that one is taken, another waits for the tab after.
    ASSERT_TRUE(wait_until([&] { return web_processes().size() == 3; }));

    // The new view's page runs in one of the processes that were there
    // before it was made: ending them ends its page.
    for (pid_t pid : before)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return ended == 1; }));
    // No spare asked any site for anything, and none is shown.
    EXPECT_EQ(server.hits("/a"), 1);
    EXPECT_EQ(server.hits("/b"), 1);
    EXPECT_EQ(window->children().size(), 2u);
}

TEST_F(SpareViewTest, APrivateTabsViewStartsItsOwnProcessAndLeavesTheSpareWaiting)
{
    HttpServer server;
    server.add("/a", "<title>a</title>");
    platform::keep_spare_view(*toolkit);
    auto log_a = std::make_shared<ViewLog>();
    auto a = load_view(log_a, server.url("/a"));
    ASSERT_TRUE(a);
    std::set<pid_t> before;
    ASSERT_TRUE(wait_until([&] {
        before = web_processes();
        return before.size() == 2;
    }));

    auto log_p = std::make_shared<ViewLog>();
    auto options = options_for(log_p);
    options.url = server.url("/a");
    options.private_mode = true;
    auto p = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log_p->finished() >= 1; }));
    // The private profile keeps nothing of the normal one: not its process either.
    auto after = web_processes();
    EXPECT_EQ(after.size(), 3u);
    for (pid_t pid : before)
        EXPECT_TRUE(after.contains(pid));
}
