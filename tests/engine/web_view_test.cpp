/*
 * Drives web views in a GTK window, with pages from a local HTTP server or inline HTML, and checks
 * what the views report. Each test keeps a shared ViewLog that the view's callbacks fill with
 * navigations, loads, titles and messages. Those arrive some time after the call that causes them,
 * so a test waits with wait_until or settle before it reads the log. Page state that has no
 * callback, such as the inner size, is fetched with eval, which gives JSON text or nothing.
 */
#include "engine/harness.h"

using namespace sorvel;
using namespace sorvel::test;
using platform::Rect;

namespace {

class WebViewTest : public GtkTest { };

TEST_F(WebViewTest, LoadingAnAddressReportsNavigationLoadAndTitle)
{
    HttpServer server;
    server.add("/a", "<title>Primera</title><p>a</p>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/a"));
    ASSERT_TRUE(view);
    ASSERT_FALSE(log->navigations.empty());
    EXPECT_EQ(log->navigations.front(), server.url("/a"));
    // One start and one finish are needed before front() and back() can stand for different
    // events; the bool is true for a start and false for a finish.
    ASSERT_GE(log->loads.size(), 2u);
    EXPECT_EQ(log->loads.front(), (std::pair<bool, std::string>{true, server.url("/a")}));
    EXPECT_EQ(log->loads.back(), (std::pair<bool, std::string>{false, server.url("/a")}));
    // The title has its own wait because it need not have arrived by the time the load ends; the
    // empty check keeps back() valid until then.
    ASSERT_TRUE(wait_until([&] { return !log->titles.empty() && log->titles.back() == "Primera"; }));
}

// A navigation the page starts is reported once it commits, before the new
// document runs and long before its load ends; same-document moves too.
TEST_F(WebViewTest, ThePagesOwnNavigationsAreReportedWhenTheyCommit)
{
    HttpServer server;
    server.add("/a", "<title>A</title>");
    server.add("/b", "<script>report('b corre')</script><title>B</title>");
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.url = server.url("/a");
    std::vector<std::string> seen_when_b_ran;
    // Navigations are copied before anything else, so the snapshot shows what had been reported at
    // the moment the script of /b ran. The handler still has to append to log->messages, where the
    // wait below finds the text.
    options.on_message = [&, log](std::string const& text) {
        if (text == "b corre")
            seen_when_b_ran = log->navigations;
        log->messages.push_back(text);
    };
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    eval(*view, "location.href = '/b'");
    ASSERT_TRUE(wait_until([&] { return log->has_message("b corre"); }));
    // If a navigation were reported only when its load ended, the snapshot would hold /a alone.
    EXPECT_EQ(seen_when_b_ran, (std::vector<std::string>{server.url("/a"), server.url("/b")}));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    // pushState changes the address without a request, so the server needs no /c page and the load
    // count cannot serve as the signal; the last navigation does.
    eval(*view, "history.pushState(null, '', '/c#x')");
    EXPECT_TRUE(wait_until([&] { return log->navigations.back() == server.url("/c#x"); }));
}

TEST_F(WebViewTest, DeferredContentLoadsOnlyWhenStartedAndOnce)
{
    HttpServer server;
    server.add("/a", "<title>A</title><script>report('a corre')</script>");
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.url = server.url("/a");
    options.defer_content = true;
    auto view = make_view(std::move(options));
    // Nothing should happen here, so there is no event to wait for; a fixed pause gives a wrong
    // early load time to show itself.
    settle(0.5);
    EXPECT_TRUE(log->navigations.empty());
    view->start_content();
    ASSERT_TRUE(wait_until([&] { return log->has_message("a corre"); }));
    // The second start must have no effect: another load would run the page's script again and
    // raise the count below from 1 to 2.
    view->start_content();
    settle(0.3);
    EXPECT_EQ(std::count(log->messages.begin(), log->messages.end(), "a corre"), 1);
}

TEST_F(WebViewTest, HtmlContentIsShownAndMessagesArriveUnchanged)
{
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    // One message is a string that is itself JSON and must arrive without extra quotes or escapes;
    // the other is a number and must arrive as the text 42.
    options.html = "<title>Texto</title><script>window.ipc.postMessage('{\"cmd\":\"ready\"}');"
                   "window.ipc.postMessage(42);</script>";
    options.init_script = "window.ipc.postMessage('__init');";
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->messages.size() >= 3; }));
    // The order counts too: the init script's message comes first, ahead of both messages from the
    // page's own script.
    EXPECT_EQ(log->messages, (std::vector<std::string>{"__init", "{\"cmd\":\"ready\"}", "42"}));
    EXPECT_EQ(eval(*view, "document.title"), "\"Texto\"");
}

// A page's init script runs in the bridge's world: it shares the document
// with the page's scripts but none of their names.
TEST_F(WebViewTest, InitScriptRunsAtDocumentStartInTheTopFrameOnly)
{
    HttpServer server;
    server.add("/top", "<script>document.title = 'page saw ' + String(window.__early);</script>"
                       "<iframe src=\"/inner\"></iframe>");
    // The inner frame appends to its parent's title, so a single string shows what both frames saw
    // of __early.
    server.add("/inner", "<script>parent.document.title += ', inner saw ' + String(window.__early);</script>");
    auto log = std::make_shared<ViewLog>();
    auto options = options_for(log);
    options.url = server.url("/top");
    // The message records where and when the script ran. A run after parsing had reached the body
    // would add " with a body", and a run in the frame would add a second message, "init in
    // /inner".
    options.init_script = "window.__early = 'set'; window.ipc.postMessage('init in ' + location.pathname"
                          " + (document.body ? ' with a body' : ''));";
    auto view = make_view(std::move(options));
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 1; }));
    ASSERT_TRUE(wait_until([&] { return eval(*view, "document.title") == "\"page saw undefined, inner saw undefined\""; }))
        << eval(*view, "document.title").value_or("-");
    EXPECT_EQ(log->messages, (std::vector<std::string>{"init in /top"}));
    // A frame's navigation is not the view's.
    EXPECT_EQ(log->navigations, (std::vector<std::string>{server.url("/top")}));
}

// A script and the JSON expected from it. An empty optional means the script failed, which differs
// from the text "null" that a script yielding undefined gives.
struct EvalCase {
    char const* script;
    std::optional<std::string> json;
};

TEST_F(WebViewTest, EvaluatedScriptsGiveTheirResultAsJson)
{
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, "", "<p>x</p>");
    EvalCase const cases[] = {
        {"'abc'", "\"abc\""},
        {"6 * 7", "42"},
        {"1.5", "1.5"},
        {"({a: [1, true, null]})", "{\"a\":[1,true,null]}"},
        {"undefined", "null"},
        {"throw new Error('no')", std::nullopt},
        {"syntax error (", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(eval(*view, c.script), c.json) << c.script;
}

TEST_F(WebViewTest, NavigateAndReloadLoadAgain)
{
    HttpServer server;
    server.add("/a", "<title>A</title>");
    server.add("/b", "<title>B</title>");
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, server.url("/a"));
    view->navigate(server.url("/b"));
    // The finished count grows over the whole life of the log, so each further load raises the
    // threshold by one: 2 after navigate, 3 after reload.
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 2; }));
    EXPECT_EQ(log->loads.back().second, server.url("/b"));
    EXPECT_EQ(eval(*view, "document.title"), "\"B\"");
    view->reload();
    ASSERT_TRUE(wait_until([&] { return log->finished() >= 3; }));
    // One request comes from navigate and one from reload; a reload answered without asking the
    // server would leave this at 1.
    EXPECT_EQ(server.hits("/b"), 2);
}

TEST_F(WebViewTest, BoundsVisibilityAndZoomReachThePage)
{
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, "", "<body style='margin:0'>x</body>", Rect{0, 0, 640, 480});
    // Size and visibility are read in one script so that a single comparison covers both. Changes
    // reach the page with a delay, hence the repeated queries below.
    auto size = [&] { return eval(*view, "[innerWidth, innerHeight, document.visibilityState]"); };
    ASSERT_TRUE(wait_until([&] { return size() == "[640,480,\"visible\"]"; }, 10)) << size().value_or("-");
    view->set_bounds(Rect{10, 20, 500, 300});
    ASSERT_TRUE(wait_until([&] { return size() == "[500,300,\"visible\"]"; }, 10)) << size().value_or("-");
    view->set_zoom(2.0);
    // Zoom shrinks the page's CSS pixels, not the view: at 2.0 the 500 by 300 bounds become 250 by
    // 150 inside the page.
    ASSERT_TRUE(wait_until([&] { return size() == "[250,150,\"visible\"]"; }, 10)) << size().value_or("-");
    view->set_zoom(1.0);
    // Hiding must change only the visibility state; the page keeps reporting 500 by 300.
    view->set_visible(false);
    ASSERT_TRUE(wait_until([&] { return size() == "[500,300,\"hidden\"]"; }, 10)) << size().value_or("-");
    view->set_visible(true);
    ASSERT_TRUE(wait_until([&] { return size() == "[500,300,\"visible\"]"; }, 10)) << size().value_or("-");
}

TEST_F(WebViewTest, AViewMayOutliveItsWindow)
{
    auto log = std::make_shared<ViewLog>();
    auto view = load_view(log, "", "<p>x</p>");
    // The window goes first, so both setters and the view's destructor run without it. There is no
    // expectation to check: the test passes if the process survives, and the last pause leaves
    // time for late callbacks.
    window.reset();
    view->set_bounds(Rect{0, 0, 10, 10});
    view->set_visible(false);
    view.reset();
    settle(0.2);
}

}  // namespace
