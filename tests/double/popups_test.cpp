// Popups on the recording double: the new-window handler's protocol with the
// event loop, and the popup windows the loop makes and keeps.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/assets.h"
#include "popups/popups.h"
#include "support/app_fixture.h"
#include "tabs/new_window.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
using platform::NewWindowRequest;
using platform::WebView;

namespace {

// A backend's worker thread: it runs one request through the handler.
struct Worker {
    // A future from std::async waits in its destructor, so a Worker leaving scope blocks until its
    // handler returns. A test that leaves a request unanswered pays for it with the handler's own
    // time limit.
    std::future<WebView*> answer;
    // std::async copies the handler and the request into the new thread, so callers may pass
    // temporaries. The async policy is needed: a deferred call would run inside result(), on the
    // thread that has to play the loop.
    Worker(std::function<WebView*(NewWindowRequest const&)> const& handler, NewWindowRequest const& request)
        : answer(std::async(std::launch::async, handler, request))
    {
    }
    bool done() const { return answer.wait_for(0s) == std::future_status::ready; }
    // May be called once per Worker, since get() leaves the future without a state.
    WebView* result() { return answer.get(); }
};

// Waits, as the loop would sleep, until an event is posted.
std::optional<PopupRequested> next_request(Proxy const& proxy, std::chrono::milliseconds limit = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Both std::get calls throw std::bad_variant_access for any other event, so a stray one
        // fails the test instead of being skipped.
        if (auto event = proxy->pop())
            return std::get<PopupRequested>(std::get<AppEvent>(std::move(*event)));
        std::this_thread::sleep_for(1ms);
    }
    // Running out of time is a result too: one test passes a short limit and expects nothing to
    // arrive.
    return std::nullopt;
}

NewWindowRequest request_for(std::string uri)
{
    NewWindowRequest request;
    request.uri = std::move(uri);
    return request;
}

// Members are initialized in the order they are declared, so home has to stay above xdg, which
// reads its path.
struct DebugLog {
    TempDir home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
    ScopedEnv debug{"SORVEL_DEBUG", ""};
    std::string text() const { return read_file(home.path() / "Sorvel" / "debug.log").value_or(""); }
};

struct Browser : AppFixture {
    Browser() { start(); }

    // A request of the first tab's page, handled by the loop; the answer.
    WebView* request(NewWindowRequest features = request_for("http://a.test/emergente"))
    {
        // The future is taken before the event is raised, and the loop must have answered by the
        // time raise() returns. This function still holds the promise, so a dropped event would
        // not break it and get() would wait without end.
        auto reply = std::make_shared<PopupReply>();
        auto answer = reply->get_future();
        raise(PopupRequested{std::move(features), reply});
        return answer.get();
    }

    // The check is an EXPECT, which reports and carries on, so a popup must already exist when
    // this is called: the first element is read either way.
    Popup& only_popup()
    {
        EXPECT_EQ(state->popups.size(), 1u);
        return state->popups.begin()->second;
    }
    platform::WindowId only_popup_id() { return state->popups.begin()->first; }

    // Posts a window event and drains the queue before returning, so callers can check its effects
    // on the next line. Window events go into LoopEvent directly, not by way of AppEvent.
    std::optional<int> window_event(platform::WindowId id, platform::WindowEvent::Kind kind)
    {
        proxy->post(LoopEvent(platform::WindowEvent{id, kind}));
        return drain();
    }
};

}  // namespace

TEST(NewWindowHandler, PostsTheRequestAndReturnsTheLoopsAnswer)
{
    DebugLog log;
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    auto handler = new_window_handler(proxy);
    FakeWebView shown;
    // Null is an answer like any other: the worker gets it back, and the log has the same two
    // lines for both rounds.
    for (WebView* given : {static_cast<WebView*>(&shown), static_cast<WebView*>(nullptr)}) {
        auto opener = std::make_shared<platform::NewWindowOpener>();
        auto request = request_for("http://a.test/x");
        request.opener = opener;
        request.width = 400;
        // The handler blocks until the reply is set, so it runs on the worker while this thread
        // takes the loop's part.
        Worker worker(handler, request);
        auto event = next_request(proxy);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->features.uri, "http://a.test/x");
        EXPECT_EQ(event->features.opener, opener);
        EXPECT_EQ(event->features.width, 400);
        // Checked between taking the event and answering it: the handler must still be waiting
        // here, and only set_value below releases it.
        EXPECT_FALSE(worker.done());
        event->reply->set_value(given);
        EXPECT_EQ(worker.result(), given);
    }
    EXPECT_EQ(log.text(), "popup solicitado: http://a.test/x\npopup: respuesta recibida\n"
                          "popup solicitado: http://a.test/x\npopup: respuesta recibida\n");
}

TEST(NewWindowHandler, RefusesWhenTheLoopDoesNotAnswer)
{
    DebugLog log;
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    {
        // No answer within the limit.
        Worker worker(new_window_handler(proxy, 20ms), request_for("http://a.test/lento"));
        // Here result() returns because the 20 ms ran out, as nobody has touched the queue yet.
        // The request is still in it, which the pop below confirms.
        EXPECT_EQ(worker.result(), nullptr);
        ASSERT_TRUE(proxy->pop());
    }
    {
        // The loop drops the event without answering.
        Worker worker(new_window_handler(proxy), request_for("http://a.test/perdido"));
        // The returned event is a temporary that dies with this statement and takes the last
        // reference to the promise along. That breaks the promise and wakes the worker long before
        // its time limit.
        ASSERT_TRUE(next_request(proxy));
        EXPECT_EQ(worker.result(), nullptr);
    }
    {
        // The loop has ended: nothing is posted and nothing waited for.
        proxy->close();
        Worker worker(new_window_handler(proxy), request_for("http://a.test/tarde"));
        EXPECT_EQ(worker.result(), nullptr);
    }
    // Three requests but two failure lines: the one made after close() is logged and then refused
    // without a wait. The "Broken promise" wording is the standard library's own, so this
    // expectation is tied to the library in use.
    EXPECT_EQ(log.text(), "popup solicitado: http://a.test/lento\n"
                          "popup: sin respuesta (se agotó el tiempo de espera)\n"
                          "popup solicitado: http://a.test/perdido\n"
                          "popup: sin respuesta (std::future_error: Broken promise)\n"
                          "popup solicitado: http://a.test/tarde\n");
}

TEST(NewWindowHandler, ATabsRequestsWaitForEachOtherAndOtherTabsDoNot)
{
    auto proxy = std::make_shared<platform::EventQueue<LoopEvent>>();
    // Each call makes a handler with a queue of its own for waiting requests, though both post to
    // the same event queue.
    auto first_tab = new_window_handler(proxy);
    auto second_tab = new_window_handler(proxy);
    Worker one(first_tab, request_for("http://a.test/1"));
    auto first = next_request(proxy);
    ASSERT_TRUE(first);
    Worker two(first_tab, request_for("http://a.test/2"));
    Worker other(second_tab, request_for("http://b.test/1"));
    // Worker two was started before this one but is held behind the first tab's open request, so
    // the other tab's event is the next to arrive.
    auto from_other = next_request(proxy);
    ASSERT_TRUE(from_other);
    EXPECT_EQ(from_other->features.uri, "http://b.test/1");
    // The first tab's second request is not posted while its first waits.
    EXPECT_FALSE(next_request(proxy, 200ms));
    from_other->reply->set_value(nullptr);
    // This answer ends the first tab's wait and lets its second request be posted.
    first->reply->set_value(nullptr);
    auto second = next_request(proxy);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->features.uri, "http://a.test/2");
    // Without this answer worker two would hold up the end of the test until its handler's time
    // limit.
    second->reply->set_value(nullptr);
}

TEST(Popups, InnerSizeIsTheRequestedOneOrTallerThanWide)
{
    // Each side falls back by itself, the width to 520 and the height to 720. Asking for 400 and
    // no height gives 400x720, and zero or negative sides count as not given, so 0x-20 gives
    // 520x720.
    struct Case {
        std::optional<std::int32_t> width, height;
        platform::Size size;
    } const cases[] = {
        {std::nullopt, std::nullopt, {520, 720}},
        {400, 300, {400, 300}},
        {400, std::nullopt, {400, 720}},
        {0, -20, {520, 720}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(popup_inner_size(c.width, c.height), c.size) << c.width.value_or(-1) << "x" << c.height.value_or(-1);
}

TEST(Popups, ARequestOpensAWindowWithAViewOfTheOpenersProfileAndLeavesTheTabsAlone)
{
    Browser b;
    // Counted before the request, so that the comparison at the end shows whether opening the
    // popup pushed any state to the chrome page.
    auto pushes = b.chrome().states().size();
    auto opener = std::make_shared<platform::NewWindowOpener>();
    auto features = request_for("http://a.test/emergente");
    features.opener = opener;
    WebView* answer = b.request(features);

    auto& popup = b.only_popup();
    // The answer is a plain pointer to the view that the popup's entry in the state owns.
    EXPECT_EQ(answer, popup.view.get());
    auto const& window = b.toolkit.window_options.back();
    EXPECT_EQ(window.title, "Sorvel");
    EXPECT_TRUE(window.decorated);
    EXPECT_EQ(window.logical_width, 520u);
    EXPECT_EQ(window.logical_height, 720u);
    EXPECT_EQ(window.icon_png, std::string(asset("icon.png")));
    EXPECT_FALSE(window.icon_png.empty());

    auto& view = fake(*popup.view);
    EXPECT_EQ(view.options.opener, opener);
    EXPECT_EQ(view.bounds, (platform::Rect{0, 0, 520, 720}));
    EXPECT_TRUE(view.options.url.empty());
    EXPECT_TRUE(view.options.init_script.empty());
    EXPECT_FALSE(view.options.on_message);
    EXPECT_FALSE(view.options.on_new_window) << "a popup opens no further popups";
    EXPECT_TRUE(view.options.on_permission);
    EXPECT_TRUE(view.navigations.empty()) << "the engine loads the request";

    EXPECT_EQ(b.state->tabs.size(), 1u);
    EXPECT_EQ(b.chrome().states().size(), pushes) << "popups are no part of the state";
    // The tab's view answers new-window requests through the handler.
    EXPECT_TRUE(b.view_of(b.state->active).options.on_new_window);
}

TEST(Popups, ARequestedSizeIsTheWindowsInnerSize)
{
    Browser b;
    auto features = request_for("http://a.test/emergente");
    features.width = 400;
    features.height = 300;
    b.request(features);
    EXPECT_EQ(b.toolkit.window_options.back().logical_width, 400u);
    EXPECT_EQ(b.toolkit.window_options.back().logical_height, 300u);
    EXPECT_EQ(fake(*b.only_popup().view).bounds, (platform::Rect{0, 0, 400, 300}));

    // An engine that learns the size only later resizes the window then, in
    // physical pixels; a side left open keeps its size. The window stays
    // hidden until then, so the window manager places it at its final size.
    EXPECT_TRUE(b.toolkit.window_options.back().hidden);
    // The window just made for the popup. It has not been presented, although the request already
    // named a size.
    auto& window = *b.toolkit.windows.back();
    EXPECT_EQ(window.presents, 0);
    // At scale 2 the 400x300 asked for in logical pixels becomes 800x600 physical. The next event
    // leaves the width open with 0, so 800 stays, and its height of 200 becomes 400.
    window.scale = 2;
    window.client = {1040, 1440};
    b.raise(PopupReady{b.only_popup_id(), 400, 300});
    EXPECT_EQ(window.client, (platform::Size{800, 600}));
    EXPECT_EQ(fake(*b.only_popup().view).bounds, (platform::Rect{0, 0, 800, 600}));
    EXPECT_EQ(window.presents, 1);
    b.raise(PopupReady{b.only_popup_id(), 0, 200});
    EXPECT_EQ(window.client, (platform::Size{800, 400}));
    // No size asked for: shown as it is.
    b.raise(PopupReady{b.only_popup_id(), 0, 0});
    EXPECT_EQ(window.client, (platform::Size{800, 400}));
    // Each of the three PopupReady events presents the window once, including the last one, which
    // brings no size.
    EXPECT_EQ(window.presents, 3);
}

TEST(Popups, WhatCannotBeMadeIsRefused)
{
    Browser b;
    ScopedEnv debug{"SORVEL_DEBUG", ""};
    b.toolkit.fail_window = "sin ventanas";
    EXPECT_EQ(b.request(), nullptr);
    EXPECT_TRUE(b.state->popups.empty());

    b.toolkit.fail_window.reset();
    b.toolkit.fail_web_view = "sin vista";
    // The window is made before its view, so a failing view still adds one window to the list, and
    // that window must then be destroyed.
    auto windows = b.toolkit.windows.size();
    EXPECT_EQ(b.request(), nullptr);
    EXPECT_TRUE(b.state->popups.empty());
    ASSERT_EQ(b.toolkit.windows.size(), windows + 1);
    EXPECT_FALSE(b.toolkit.windows.back()->alive) << "the window goes with the failed view";
    // Only the view's failure is logged. The window that could not be made earlier left no line,
    // though the variable was already set.
    EXPECT_EQ(b.read_store("debug.log"), "popup: error al crear webview: sin vista\n");
}

// The handler gave up waiting: the answer is dropped, the window stays.
TEST(Popups, AnAnswerNobodyWaitsForIsDropped)
{
    Browser b;
    auto reply = std::make_shared<PopupReply>();
    // The future is dropped at once, as when the handler has stopped waiting. Setting a value on
    // the promise still succeeds; there is just nobody to read it.
    reply->get_future();
    b.raise(PopupRequested{request_for("http://a.test/tarde"), reply});
    EXPECT_EQ(b.state->popups.size(), 1u);
}

TEST(Popups, TitlesCloseRequestsAndResizesReachOnlyTheirPopup)
{
    Browser b;
    b.request();
    b.request();
    ASSERT_EQ(b.state->popups.size(), 2u);
    auto first = b.state->popups.begin()->first;
    auto second = std::next(b.state->popups.begin())->first;
    // The double numbers its windows from 1 in the order they are made, so the index is the id
    // less one.
    auto& first_window = *b.toolkit.windows[first - 1];
    auto& second_window = *b.toolkit.windows[second - 1];
    auto& main_window = b.window();
    auto main_title = main_window.title;
    auto pushes = b.chrome().states().size();

    b.raise(PopupTitleChanged{first, "Página emergente"});
    EXPECT_EQ(first_window.title, "Página emergente");
    b.raise(PopupTitleChanged{first, ""});
    EXPECT_EQ(first_window.title, "") << "no suffix, and an empty title is an empty caption";
    EXPECT_EQ(second_window.title, "Sorvel");

    // A client height of 0, as a window may report, must not reach the view: its bounds keep at
    // least one pixel, hence 300x1.
    second_window.client = {300, 0};
    b.window_event(second, platform::WindowEvent::Kind::Resized);
    EXPECT_EQ(fake(*b.state->popups.at(second).view).bounds, (platform::Rect{0, 0, 300, 1}));
    EXPECT_EQ(b.chrome().states().size(), pushes) << "the main window is not laid out again";

    // The page closes its window: the engine says so through the view.
    auto& first_view = fake(*b.state->popups.at(first).view);
    // The callback only posts an event; the popup is removed when the loop handles it in drain().
    // The view and window are read again afterwards, which relies on the double keeping its
    // records of closed ones.
    first_view.options.on_close();
    b.drain();
    EXPECT_FALSE(b.state->popups.contains(first));
    EXPECT_FALSE(first_view.alive);
    EXPECT_FALSE(first_window.alive);

    auto& second_view = fake(*b.state->popups.at(second).view);
    // A close request for a popup's window ends that popup alone, while the same event for the
    // main window asks the program to exit.
    b.window_event(second, platform::WindowEvent::Kind::CloseRequested);
    EXPECT_TRUE(b.state->popups.empty());
    EXPECT_FALSE(second_view.alive);
    EXPECT_FALSE(second_window.alive);
    EXPECT_FALSE(b.state->exit_requested);

    // Events of popups that are gone are dropped.
    EXPECT_EQ(b.raise(PopupTitleChanged{first, "tarde"}), std::nullopt);
    b.raise(PopupCloseRequested{first});
    b.raise(PopupReady{second, 10, 10});
    b.window_event(second, platform::WindowEvent::Kind::Resized);
    b.window_event(second, platform::WindowEvent::Kind::CloseRequested);
    // An id that matches no popup must not fall through to the main window's handling, which would
    // change its title or end the program.
    EXPECT_EQ(main_window.title, main_title);
    EXPECT_FALSE(b.state->exit_requested);
    EXPECT_EQ(b.tab_ids().size(), 1u);
}

TEST(Popups, APopupOutlivesItsOpenerTabAndTheProgramEndsWithPopupsOpen)
{
    Browser b;
    b.request();
    // The popup is kept in the state by its window id and not under a tab, so closing the opener
    // does not touch it.
    close_tab(*b.state, b.state->active);
    EXPECT_EQ(b.state->popups.size(), 1u);
    b.window_event(b.window().window_id, platform::WindowEvent::Kind::CloseRequested);
    EXPECT_TRUE(b.state->exit_requested);
}

TEST(Popups, AFailedLoadShowsTheSpanishErrorPageWithoutARetryItCouldNotGive)
{
    Browser b;
    b.request();
    auto& view = fake(*b.only_popup().view);
    ASSERT_TRUE(view.options.on_load_failed) << "or the engine shows its own English text";
    // The cause selects the Spanish sentence and the host is cut from the address. The engine's
    // own message is passed along but must not show up in the page.
    view.options.on_load_failed({platform::LoadFailure::Cause::NoHost, "http://nadie.test/x", "Error resolving"});
    b.drain();
    ASSERT_EQ(view.error_pages.size(), 1u);
    auto const& [page, uri] = view.error_pages[0];
    EXPECT_EQ(uri, "http://nadie.test/x");
    EXPECT_NE(page.find("No se puede acceder a nadie.test"), std::string::npos);
    EXPECT_NE(page.find("No se encuentra el servidor nadie.test"), std::string::npos);
    EXPECT_EQ(page.find("Error resolving"), std::string::npos);
    // The marker of the retry button must be missing from a popup's page.
    EXPECT_EQ(page.find("sorvel-reintentar"), std::string::npos);
}

// A popup's page gives its permission bar the top of the window, and takes
// the window back when the question is answered; a resize keeps the split.
TEST(Popups, ThePermissionBarTakesTheTopOfThePopup)
{
    Browser b;
    auto features = request_for("http://a.test/emergente");
    features.width = 400;
    features.height = 300;
    b.request(features);
    auto& view = fake(*b.only_popup().view);
    ASSERT_TRUE(view.options.on_permission_bar);
    view.options.on_permission_bar(true);
    b.drain();
    EXPECT_EQ(view.permission_bar, (platform::Rect{0, 0, 400, 48}));
    // The bar is 48 pixels high at scale 1, which leaves 300 - 48 = 252 for the page.
    EXPECT_EQ(view.bounds, (platform::Rect{0, 48, 400, 252}));
    auto& window = *b.toolkit.windows.back();
    window.client = {500, 400};
    b.window_event(b.only_popup_id(), platform::WindowEvent::Kind::Resized);
    EXPECT_EQ(view.bounds, (platform::Rect{0, 48, 500, 352}));
    // The area handed back is the window's present 500x400, not the 400x300 it had when the bar
    // appeared.
    view.options.on_permission_bar(false);
    b.drain();
    EXPECT_EQ(view.bounds, (platform::Rect{0, 0, 500, 400}));
}

// A popup belongs to the browser's window where the window system places
// windows without telling where (Wayland): it comes up over the browser and
// not in a corner. Elsewhere it stays a window of its own, which the window
// manager keeps off the tab strip.
TEST(Popups, APopupBelongsToTheBrowsersWindowOnlyWherePlacesAreUnknown)
{
    for (bool known : {true, false}) {
        SCOPED_TRACE(known);
        Browser b;
        // Set before the request, because the owner window is chosen when the popup's window is
        // created.
        b.window().position_known = known;
        b.request();
        auto const& options = b.toolkit.window_options.back();
        EXPECT_EQ(options.transient_for, known ? nullptr : b.state->window.get());
    }
}
