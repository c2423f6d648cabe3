// Everyday browsing on the recording double: failed loads and their pages,
// the http offer for a guessed address, closing pages that may ask first,
// downloads that tell, addresses given at start and the window's geometry.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/downloads.h"
#include "core/window_store.h"
#include "support/app_fixture.h"
#include "tabs/load_failure.h"
#include "tabs/tab_view.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using Cause = platform::LoadFailure::Cause;
using nlohmann::json;

namespace {

struct Browser : AppFixture {
    explicit Browser(std::string settings = R"({"home":"https://inicio.example/"})")
    {
        write_store("settings.json", settings);
    }
    json last_chrome_state() { return json::parse(chrome().last_state()); }
    FakeWebView& active_view() { return view_of(state->active); }
    void fail(TabId id, Cause cause, std::string const& uri)
    {
        view_of(id).options.on_load_failed(platform::LoadFailure{cause, uri, "detalle del motor"});
        drain();
    }
};

}  // namespace

TEST(ErrorPage, NamesTheHostAndTheCauseInSpanishAndEscapesWhatComesFromOutside)
{
    auto page = error_page_html({Cause::Refused, "http://127.0.0.1:9/<b>", "Connection refused"});
    EXPECT_NE(page.find("No se puede acceder a 127.0.0.1"), std::string::npos);
    EXPECT_NE(page.find("ha rechazado la conexión"), std::string::npos);
    EXPECT_NE(page.find("Reintentar"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("lang=\"es\""), std::string::npos);
    EXPECT_EQ(page.find("Connection refused"), std::string::npos);  // the engine's English stays out
    EXPECT_NE(error_page_html({Cause::Certificate, "https://a.example/", "el certificado ha caducado"})
                  .find("el certificado ha caducado"),
              std::string::npos);
    // The page runs no script of its own.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    for (auto cause : {Cause::NoHost, Cause::Refused, Cause::TimedOut, Cause::Certificate, Cause::Tls, Cause::Other})
        EXPECT_NE(failure_cause_text(cause, "a.example").find("a.example"), std::string::npos);
    EXPECT_EQ(failure_cause_text(Cause::Blocked, "a.example"), "Este puerto está bloqueado por seguridad.");
}

TEST(ErrorPage, AFailedLoadShowsOurPageUnderTheFailedAddressAndRetriesOnlyThatTab)
{
    Browser b;
    b.start();
    b.command(R"({"cmd":"go","text":"https://caido.example/x"})");
    TabId id = b.state->active;
    b.fail(id, Cause::NoHost, "https://caido.example/x");
    auto& view = b.view_of(id);
    ASSERT_EQ(view.error_pages.size(), 1u);
    EXPECT_EQ(view.error_pages[0].second, "https://caido.example/x");
    EXPECT_NE(view.error_pages[0].first.find("No se encuentra el servidor caido.example"), std::string::npos);
    EXPECT_EQ(b.tab_at(0).url, "https://caido.example/x");
    EXPECT_FALSE(b.tab_at(0).loading);
    // The error page's own load is no visit.
    b.raise(TabTitleChanged{id, "No se puede acceder a caido.example"});
    b.raise(TabUrlChanged{id, "https://caido.example/x", LoadingState::Finished});
    EXPECT_TRUE(b.state->history.empty());

    // The retry button reaches a load of the failed address in that tab, once.
    auto retry = bridge_event(id, "__retry");
    ASSERT_TRUE(retry);
    b.raise(std::move(*retry));
    EXPECT_EQ(view.navigations.back(), "https://caido.example/x");
    auto loads = view.navigations.size();
    b.raise(PageRetry{id});
    EXPECT_EQ(view.navigations.size(), loads);
    // A page that was never an error page gets nothing from it.
    b.command(R"({"cmd":"go","text":"https://bien.example/"})");
    loads = view.navigations.size();
    b.raise(PageRetry{id});
    EXPECT_EQ(view.navigations.size(), loads);
}

TEST(ErrorPage, AGuessedHttpsAddressThatCannotConnectOffersHttpAndGoesThereOnlyWhenTheUserChoosesIt)
{
    struct Case {
        Cause cause;
        bool offered;
    };
    for (auto [cause, offered] : {Case{Cause::Refused, true}, Case{Cause::Tls, true}, Case{Cause::TimedOut, true},
                                  Case{Cause::Certificate, false}, Case{Cause::NoHost, false}}) {
        SCOPED_TRACE(static_cast<int>(cause));
        Browser b;
        b.start();
        b.command(R"({"cmd":"go","text":"viejo.example:8080/a"})");
        TabId id = b.state->active;
        auto& view = b.view_of(id);
        EXPECT_EQ(view.navigations.back(), "https://viejo.example:8080/a");
        auto loads = view.navigations.size();
        // The engine goes back to the address on screen before it reports the failure.
        b.raise(TabUrlChanged{id, "https://inicio.example/", LoadingState::Unchanged});
        // Reported as the engine parsed it.
        b.fail(id, cause, "https://VIEJO.example:8080/a");
        // Never a silent step down to http: someone on the path can make https fail.
        EXPECT_EQ(view.navigations.size(), loads);
        ASSERT_EQ(view.error_pages.size(), 1u);
        auto const& page = view.error_pages[0].first;
        bool has_button = page.find("Continuar a la versión no segura (http)") != std::string::npos;
        EXPECT_EQ(has_button, offered);
        if (!offered)
            continue;
        EXPECT_NE(page.find("La conexión segura con viejo.example no está disponible"), std::string::npos);
        EXPECT_NE(page.find("id=\"sorvel-http\""), std::string::npos);
        EXPECT_EQ(b.tab_at(0).url, "https://VIEJO.example:8080/a");
        // The page's button, through the bridge, loads the http address.
        auto choice = bridge_event(id, "__http");
        ASSERT_TRUE(choice);
        b.raise(std::move(*choice));
        EXPECT_EQ(view.navigations.back(), "http://viejo.example:8080/a");
        EXPECT_EQ(b.tab_at(0).url, "http://viejo.example:8080/a");
        // Once: another press finds no offer.
        loads = view.navigations.size();
        b.raise(PageInsecureContinue{id});
        EXPECT_EQ(view.navigations.size(), loads);
        // The host stays allowed: the next guess for it goes to http at once.
        b.command(R"({"cmd":"go","text":"viejo.example:8080/b"})");
        b.fail(id, cause, "https://viejo.example:8080/b");
        EXPECT_EQ(view.navigations.back(), "http://viejo.example:8080/b");
        EXPECT_EQ(view.error_pages.size(), 1u);
    }
    // A page that is not the offer gets nothing from the button.
    {
        Browser b;
        b.start();
        b.command(R"({"cmd":"go","text":"viejo.example"})");
        TabId id = b.state->active;
        auto loads = b.view_of(id).navigations.size();
        b.raise(PageInsecureContinue{id});
        EXPECT_EQ(b.view_of(id).navigations.size(), loads);
        EXPECT_TRUE(b.state->insecure_hosts.empty());
    }
    // The retry is for the guessed address only: once the tab has gone
    // elsewhere, a failure there shows its page.
    {
        Browser b;
        b.start();
        b.command(R"({"cmd":"go","text":"viejo.example"})");
        TabId id = b.state->active;
        b.raise(TabUrlChanged{id, "https://otro.example/", LoadingState::Started});
        b.fail(id, Cause::Refused, "https://otro.example/");
        EXPECT_EQ(b.view_of(id).error_pages.size(), 1u);
    }
    // What the user wrote out with https stays https.
    Browser b;
    b.start();
    b.command(R"({"cmd":"go","text":"https://viejo.example/"})");
    b.fail(b.state->active, Cause::Refused, "https://viejo.example/");
    EXPECT_EQ(b.active_view().error_pages.size(), 1u);
}

TEST(Closing, ATabClosesOnlyWhenItsPageAgrees)
{
    Browser b;
    b.start();
    b.command(R"({"cmd":"new"})");
    auto ids = b.tab_ids();
    auto& second = b.view_of(ids[1]);
    second.close_answer = platform::CloseAnswer::Stayed;
    b.command(R"({"cmd":"close","id":)" + std::to_string(ids[1]) + "}");
    EXPECT_EQ(second.close_requests, std::vector<bool>{true});
    EXPECT_EQ(b.tab_ids(), ids);
    second.close_answer = platform::CloseAnswer::ClosedAfterAsking;
    b.command(R"({"cmd":"close","id":)" + std::to_string(ids[1]) + "}");
    EXPECT_EQ(b.tab_ids(), std::vector<TabId>{ids[0]});
    EXPECT_FALSE(second.alive);
    // A page's own window.close never reaches the backend's answer, and an
    // answer for a tab already gone is dropped.
    EXPECT_FALSE(b.raise(TabCloseAnswered{ids[1], platform::CloseAnswer::Closed}));
    EXPECT_EQ(b.tab_ids(), std::vector<TabId>{ids[0]});
}

TEST(Closing, TheWindowAsksOnceForAllItsPages)
{
    Browser b;
    b.start();
    b.command(R"({"cmd":"new"})");
    b.command(R"({"cmd":"new"})");
    auto ids = b.tab_ids();
    // The second page asks and the user agrees: the third is closed without asking.
    b.view_of(ids[1]).close_answer = platform::CloseAnswer::ClosedAfterAsking;
    EXPECT_EQ(b.command(R"({"cmd":"winclose"})"), 0);
    EXPECT_EQ(b.view_of(ids[0]).close_requests, std::vector<bool>{true});
    EXPECT_EQ(b.view_of(ids[1]).close_requests, std::vector<bool>{true});
    EXPECT_EQ(b.view_of(ids[2]).close_requests, std::vector<bool>{false});
}

TEST(Closing, TheWindowStaysWhenAPageIsKeptAndEndsOnASecondRequestWhenAPageNeverAnswers)
{
    Browser b;
    b.start();
    b.command(R"({"cmd":"new"})");
    auto ids = b.tab_ids();
    b.view_of(ids[0]).close_answer = platform::CloseAnswer::Stayed;
    platform::WindowEvent close{b.window().window_id, platform::WindowEvent::Kind::CloseRequested};
    b.proxy->post(LoopEvent(close));
    EXPECT_FALSE(b.drain());
    EXPECT_TRUE(b.view_of(ids[1]).close_requests.empty());
    EXPECT_FALSE(b.state->closing);

    // The next request asks again; a page that never answers does not keep
    // the window once the user asks a second time.
    b.view_of(ids[0]).close_answer.reset();
    b.proxy->post(LoopEvent(close));
    EXPECT_FALSE(b.drain());
    EXPECT_EQ(b.view_of(ids[0]).close_requests.size(), 2u);
    b.proxy->post(LoopEvent(close));
    EXPECT_EQ(b.drain(), 0);
}

TEST(Downloads, EveryDownloadTellsItsStartAndItsEnd)
{
    Browser b;
    b.start();
    ASSERT_TRUE(b.toolkit.download_sink);
    using Kind = platform::DownloadEvent::Kind;
    struct Case {
        platform::DownloadEvent event;
        char const* toast;
    };
    Case const cases[] = {
        {{Kind::Started, "informe.pdf", ""}, "Descargando informe.pdf…"},
        {{Kind::Finished, "informe.pdf", ""}, "Descargado: informe.pdf"},
        {{Kind::Failed, "informe (1).pdf", "disco lleno"}, "No se pudo descargar informe (1).pdf: disco lleno"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(download_toast(c.event), c.toast);
        b.toolkit.download_sink(c.event);  // only posts
        EXPECT_TRUE(b.last_chrome_state()["toast"].is_null() || b.last_chrome_state()["toast"] != c.toast);
        b.drain();
        EXPECT_EQ(b.last_chrome_state()["toast"], c.toast);
    }
    // The menu item opens the list of downloads, never a file manager.
    b.command(R"({"cmd":"downloads"})");
    EXPECT_EQ(b.toolkit.downloads_opened, 0);
    EXPECT_EQ(b.state->settings_section, "downloads");
}

TEST(StartAddresses, OpenAfterTheRestoredSessionWhichWaitsToLoad)
{
    Browser b;
    b.write_store("session.json", R"({"tabs":["https://uno.example/","https://dos.example/"],"active":0})");
    auto started = start_up(b.toolkit, b.proxy, {"tres.example", "localhost:8000"});
    ASSERT_TRUE(started);
    b.state = std::move(*started);
    ASSERT_EQ(b.state->tabs.size(), 4u);
    EXPECT_EQ(b.tab_at(2).url, "https://tres.example");
    EXPECT_EQ(b.tab_at(3).url, "http://localhost:8000");
    EXPECT_EQ(b.state->active, b.tab_at(3).id);
    EXPECT_FALSE(b.tab_at(0).view);
    EXPECT_FALSE(b.tab_at(1).view);
    EXPECT_EQ(b.tab_at(2).http_retry, "http://tres.example");

    // Without a session to restore they are the only tabs.
    Browser fresh;
    auto alone = start_up(fresh.toolkit, fresh.proxy, {"https://solo.example/"});
    ASSERT_TRUE(alone);
    fresh.state = std::move(*alone);
    ASSERT_EQ(fresh.state->tabs.size(), 1u);
    EXPECT_EQ(fresh.tab_at(0).url, "https://solo.example/");
}

TEST(WindowStore, ReadsStrictlyAndClampsToTheMonitor)
{
    WindowGeometry g{10, 20, 800, 600, true};
    EXPECT_EQ(parse_window_geometry(serialise_window_geometry(g)), g);
    for (auto text :
         {"", "[]", R"({"x":1,"y":2,"width":3,"height":4})", R"({"x":1,"y":2,"width":3,"height":4,"maximized":1})",
          R"({"x":-1,"y":2,"width":3,"height":4,"maximized":false})",
          R"({"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":false})",
          R"({"x":1,"y":2,"width":0,"height":4,"maximized":false})",
          R"({"x":1,"y":2,"width":3,"height":4,"maximized":false} x)"})
        EXPECT_FALSE(parse_window_geometry(text)) << text;
    platform::Size monitor{1920, 1080}, minimum{480, 320};
    EXPECT_EQ(clamp_window_geometry({1800, 900, 800, 600, false}, monitor, minimum),
              (WindowGeometry{1120, 480, 800, 600, false}));
    EXPECT_EQ(clamp_window_geometry({0, 0, 5000, 100, false}, monitor, minimum),
              (WindowGeometry{0, 0, 1920, 320, false}));
}

TEST(WindowStore, ClampsToTheMonitorTheWindowIsOn)
{
    std::vector<platform::Rect> const two = {{0, 0, 1200, 900}, {1200, 0, 1200, 900}};
    platform::Size const minimum{480, 320};
    struct Case {
        char const* name;
        WindowGeometry stored;
        WindowGeometry expected;
    };
    WindowGeometry unplaced{0, 0, 2000, 700, false};
    unplaced.placed = false;
    WindowGeometry unplaced_clamped{0, 0, 1200, 700, false};
    unplaced_clamped.placed = false;
    std::vector<Case> const cases = {
        {"on the second", {1400, 100, 800, 600, false}, {1400, 100, 800, 600, false}},
        {"off the second's right edge", {2000, 100, 800, 600, false}, {1600, 100, 800, 600, false}},
        {"mostly on the second", {1100, 50, 800, 600, false}, {1200, 50, 800, 600, false}},
        {"mostly on the first", {700, 50, 800, 600, false}, {400, 50, 800, 600, false}},
        {"wider than the second", {1300, 0, 3000, 600, false}, {1200, 0, 1200, 600, false}},
        {"on none", {5000, 5000, 800, 600, false}, {400, 300, 800, 600, false}},
        {"without a place", unplaced, unplaced_clamped},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clamp_window_geometry(c.stored, two, minimum), c.expected);
    }
}

// Where the system keeps a window's place to itself, none is stored and none
// is asked for; the file stays one that any version reads.
TEST(WindowStore, NoPlaceIsStoredWhereTheSystemTellsNone)
{
    {
        Browser b;
        b.start();
        b.window().position_known = false;
        b.window().client = {900, 700};
        b.window().position = {{0, 0}};
        EXPECT_EQ(b.command(R"({"cmd":"winclose"})"), 0);
        auto text = b.read_store("window.json").value_or("");
        EXPECT_NE(text.find(R"("placed": false)"), std::string::npos) << text;
        WindowGeometry unplaced{0, 0, 900, 700, false};
        unplaced.placed = false;
        EXPECT_EQ(parse_window_geometry(text), unplaced);
    }
    // Read back on a system that does tell places, the window is not pinned at 0,0.
    Browser b;
    b.home.write("Sorvel/window.json",
                 R"({"x":0,"y":0,"width":900,"height":700,"maximized":false,"placed":false})");
    b.start();
    EXPECT_EQ(b.window().client, (platform::Size{900, 700}));
    EXPECT_FALSE(b.window().requested);
}

TEST(WindowStore, TheWindowComesBackWhereItWas)
{
    {
        Browser b;
        b.start();
        b.window().client = {900, 700};
        b.window().position = {{40, 30}};
        EXPECT_EQ(b.command(R"({"cmd":"winclose"})"), 0);
        EXPECT_EQ(parse_window_geometry(b.read_store("window.json").value_or("")),
                  (WindowGeometry{40, 30, 900, 700, false}));
    }
    Browser b;
    b.home.write("Sorvel/window.json", R"({"x":40,"y":30,"width":900,"height":700,"maximized":true})");
    b.start();
    EXPECT_EQ(b.window().client, (platform::Size{900, 700}));
    EXPECT_EQ(b.window().position, (std::pair<std::int32_t, std::int32_t>{40, 30}));
    EXPECT_TRUE(b.window().maximized);
    // Maximised at exit, the size to come back to is the one before.
    b.window().client = {1920, 1080};
    EXPECT_EQ(b.command(R"({"cmd":"winclose"})"), 0);
    EXPECT_EQ(parse_window_geometry(b.read_store("window.json").value_or("")),
              (WindowGeometry{40, 30, 900, 700, true}));
}
