// The loop's queue and the start-up failures that end the program.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app.h"
#include "diagnostics/demo.h"
#include "platform/event_queue.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;

TEST(EventQueue, PostsFromManyThreadsArriveOnceInEachThreadsOrder)
{
    constexpr int threads = 8, per_thread = 5000;
    std::atomic<int> wakes = 0;
    platform::EventQueue<std::pair<int, int>> queue([&] { ++wakes; });
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                queue.post({t, i});
        });
    std::vector<int> next(threads, 0);
    int received = 0;
    while (received < threads * per_thread) {
        if (auto event = queue.pop()) {
            ASSERT_EQ(event->second, next[event->first]++) << "thread " << event->first;
            ++received;
        }
    }
    for (auto& t : posters)
        t.join();
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(wakes, threads * per_thread);

    queue.close();
    EXPECT_FALSE(queue.post({0, 0}));
    EXPECT_FALSE(queue.pop());
}

// The loop handles what is waiting when it wakes and commits once: a page
// that retitles itself in a burst, and a resize among it, cost one layout
// and one push, which show the last title.
TEST(EventLoop, ABurstOfEventsIsLaidOutAndPushedOnce)
{
    AppFixture f;
    f.start();
    auto const pushes = f.chrome().states().size();
    auto const placements = f.chrome().placements;
    for (int i = 0; i < 20; ++i) {
        f.proxy->post(LoopEvent(AppEvent(TabTitleChanged{1, "Título " + std::to_string(i)})));
        if (i == 10)
            f.proxy->post(LoopEvent(platform::WindowEvent{f.window().id(), platform::WindowEvent::Kind::Resized}));
    }
    f.drain();
    EXPECT_EQ(f.chrome().states().size(), pushes + 1);
    EXPECT_EQ(f.chrome().placements, placements + 1);
    auto state = nlohmann::json::parse(f.chrome().last_state());
    EXPECT_EQ(state["tabs"][0]["title"], "Título 19");
}

TEST(StartUp, FatalFailuresTouchNoStore)
{
    struct Case {
        bool window_fails;
        std::string prefix;
    } const cases[] = {{true, "no se pudo crear la ventana: "}, {false, "no se pudo crear la interfaz: "}};
    for (auto const& c : cases) {
        AppFixture f;
        f.write_store("settings.json", R"({"home":"https://www.bing.com/"})");
        if (c.window_fails)
            f.toolkit.fail_window = "sin pantalla";
        else
            f.toolkit.fail_web_view = "sin motor";
        auto started = start_up(f.toolkit, f.proxy);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.prefix + (c.window_fails ? "sin pantalla" : "sin motor"));
        // The earlier home page would have been migrated had the store been read.
        EXPECT_EQ(f.read_store("settings.json"), R"({"home":"https://www.bing.com/"})");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.data_dir()), {}), 1);
    }
}

TEST(StartUp, DemoCodes)
{
    struct Case {
        char const* value;
        int code;
    } const cases[] = {{"menu", 101}, {"site", 102}, {"shield", 103}, {"settings", 104},
                       {"borde", 105}, {"Menu", 0},   {"", 0},         {"menu ", 0}};
    for (auto const& c : cases)
        EXPECT_EQ(demo_code(c.value), c.code) << c.value;
    AppFixture f;
    f.start();
    auto pushes = f.chrome().states().size();
    f.raise(DiagnosticStep{0});
    EXPECT_EQ(f.chrome().states().size(), pushes);
    f.raise(DiagnosticStep{104});
    EXPECT_EQ(f.state->settings_section, "bookmarks");
    EXPECT_TRUE(f.tab_at(1).settings_page);
}

// The user waits for the first tab's page: the chrome page's load starts after it.
TEST(StartUp, TheChromePageLoadsOnceTheFirstTabHasStartedItsPage)
{
    AppFixture f;
    f.start();
    ASSERT_GE(f.toolkit.views.size(), 2u);
    EXPECT_TRUE(f.chrome().options.defer_content);
    EXPECT_EQ(f.chrome().started_with_views, f.toolkit.views.size());
    EXPECT_FALSE(f.toolkit.views[1]->options.defer_content);
    EXPECT_FALSE(f.toolkit.views[1]->options.url.empty());
}

TEST(StartUp, WhatStartUpFoundReachesTheFirstStateOnce)
{
    AppFixture f;
    f.toolkit.fail_web_context = "Permission denied";
    f.write_store("history.json", R"([{"url":"https://a.test/","title":"A","ts":1700000000.0}])");
    f.start();
    // The profile could not live in the data folder: it is kept in memory.
    EXPECT_EQ(f.toolkit.web_context_dir, std::optional<std::string>(""));
    f.command(R"({"cmd":"ready"})");
    auto toast = nlohmann::json::parse(f.chrome().last_state())["toast"];
    ASSERT_TRUE(toast.is_string());
    EXPECT_NE(toast.get<std::string>().find("No se puede usar la carpeta de datos"), std::string::npos);
    EXPECT_NE(toast.get<std::string>().find("history.json"), std::string::npos);
    f.command(R"({"cmd":"ready"})");
    EXPECT_TRUE(nlohmann::json::parse(f.chrome().last_state())["toast"].is_null());
}

TEST(StartUp, ALaterStartsAddressesOpenAsTabsAndRaiseTheWindow)
{
    AppFixture f;
    f.start();
    f.raise(InstanceRequest{});
    EXPECT_EQ(f.state->tabs.size(), 1u);
    EXPECT_EQ(f.window().presents, 1);
    f.raise(InstanceRequest{{"ejemplo.test", "https://b.test/x"}});
    ASSERT_EQ(f.state->tabs.size(), 3u);
    EXPECT_EQ(f.tab_at(1).url, "https://ejemplo.test");
    EXPECT_EQ(f.tab_at(2).url, "https://b.test/x");
    EXPECT_EQ(f.state->active, f.tab_at(2).id);
    EXPECT_EQ(f.window().presents, 2);
    // Only the one shown loads: a list of thousands costs one view.
    EXPECT_EQ(f.tab_at(1).view, nullptr);
    EXPECT_NE(f.tab_at(2).view, nullptr);
}

// A later start's paths are of the folder it ran in; its launcher's token
// brings the window to the front.
TEST(StartUp, ALaterStartsFilesOpenFromItsFolderAndItsTokenRaisesTheWindow)
{
    AppFixture f;
    f.start();
    TempDir caller;
    caller.write("fichero.html", "<p>hola</p>");
    auto const base = caller.path().string();
    f.raise(InstanceRequest{{"fichero.html", "no-existe.html"}, base, "tok_42"});
    ASSERT_EQ(f.state->tabs.size(), 3u);
    EXPECT_EQ(f.tab_at(1).url, "file://" + base + "/fichero.html");
    EXPECT_EQ(f.tab_at(2).url, "https://no-existe.html");
    EXPECT_EQ(f.window().activation_tokens, std::vector<std::string>{"tok_42"});
    // A typed path of a file opens it too.
    ScopedEnv home("HOME", base);
    f.command(R"({"cmd":"go","text":"~/fichero.html"})");
    EXPECT_EQ(f.tab_at(2).url, "file://" + base + "/fichero.html");
}
