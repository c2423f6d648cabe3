// The tab model, the command protocol, the state push and the visits, driven
// as the pages and the engine drive them, on the recording double.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "chrome/snapshot.h"
#include "core/model.h"
#include "core/stores.h"
#include "library/history.h"
#include "support/app_fixture.h"
#include "tabs/tab_view.h"
#include "tabs/tabs.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

struct Browser : AppFixture {
    Browser(std::string session = {}, std::string settings = {})
    {
        if (!session.empty())
            write_store("session.json", session);
        if (!settings.empty())
            write_store("settings.json", settings);
        start();
    }

    json last_chrome_state() { return json::parse(chrome().last_state()); }

    void finish_load(TabId id, std::string const& url, std::string const& title = {})
    {
        raise(TabUrlChanged{id, url, LoadingState::Unchanged});
        raise(TabUrlChanged{id, url, LoadingState::Started});
        if (!title.empty())
            raise(TabTitleChanged{id, title});
        raise(TabUrlChanged{id, url, LoadingState::Finished});
    }

    TabId open_settings_tab()
    {
        create_tab(*state, "sorvel://configuracion", std::string("<p>ajustes</p>"), false);
        end_turn();
        return state->active;
    }
};

}  // namespace

TEST(Tabs, FirstTabIsTheHomePageWithoutSession)
{
    Browser b;
    ASSERT_EQ(b.state->tabs.size(), 1u);
    EXPECT_EQ(b.tab_at(0).url, DEFAULT_HOME);
    EXPECT_EQ(b.tab_at(0).id, 1u);
    EXPECT_EQ(b.state->active, 1u);
    EXPECT_TRUE(b.tab_at(0).loading);
    EXPECT_EQ(b.view_of(1).options.url, DEFAULT_HOME);
    EXPECT_EQ(b.view_of(1).options.init_script, PAGE_BRIDGE);
    EXPECT_FALSE(b.view_of(1).options.private_mode);
    EXPECT_FALSE(b.view_of(1).options.interface_page);
    EXPECT_TRUE(b.chrome().options.interface_page);
    EXPECT_TRUE(b.view_of(1).visible);
}

TEST(Tabs, RestoreSessionWithActiveInsideAndOutsideTheRange)
{
    struct Case {
        std::string session;
        std::size_t active_position;
    } const cases[] = {
        {R"({"tabs":["https://a.test/","https://b.test/","https://c.test/"],"active":1})", 1},
        {R"({"tabs":["https://a.test/","https://b.test/","https://c.test/"],"active":7})", 2},
    };
    for (auto const& c : cases) {
        Browser b(c.session);
        ASSERT_EQ(b.state->tabs.size(), 3u);
        EXPECT_EQ(b.tab_at(0).url, "https://a.test/");
        EXPECT_EQ(b.tab_at(2).url, "https://c.test/");
        EXPECT_EQ(b.state->active, b.tab_at(c.active_position).id);
        // Only the active tab loads at start; the others wait until selected.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(b.tab_at(i).view != nullptr, i == c.active_position) << i;
        EXPECT_TRUE(b.view_of(b.state->active).visible);
    }
}

TEST(Tabs, RestoredTabsLoadWhenFirstSelectedAndViewsStayBounded)
{
    std::string session = R"({"tabs":[)";
    for (int i = 0; i < 300; ++i)
        session += std::string(i ? "," : "") + "\"https://t" + std::to_string(i) + ".test/\"";
    Browser b(session + R"(],"active":0})");
    ASSERT_EQ(b.state->tabs.size(), 300u);
    EXPECT_EQ(b.toolkit.live_views().size(), 2u);  // the chrome page and the active tab
    auto doc = b.last_chrome_state();
    EXPECT_EQ(doc["tabs"].size(), 300u);
    EXPECT_EQ(doc["tabs"][5]["url"], "https://t5.test/");

    TabId fifth = b.tab_at(5).id;
    b.command(R"({"cmd":"select","id":)" + std::to_string(fifth) + "}");
    ASSERT_NE(b.tab_at(5).view, nullptr);
    EXPECT_EQ(b.view_of(fifth).options.url, "https://t5.test/");
    EXPECT_TRUE(b.view_of(fifth).visible);
    EXPECT_TRUE(b.tab_at(5).loading);

    // Selecting every tab in turn never keeps more than the limit alive, and
    // the least recently shown tab is the one that gives its view up.
    for (std::size_t i = 0; i < 300; ++i)
        b.command(R"({"cmd":"select","id":)" + std::to_string(b.tab_at(i).id) + "}");
    EXPECT_EQ(b.toolkit.live_views().size(), 101u);
    EXPECT_EQ(b.tab_at(199).view, nullptr);
    EXPECT_NE(b.tab_at(200).view, nullptr);
    EXPECT_EQ(b.tab_at(0).url, "https://t0.test/");
    // The session still holds every tab.
    EXPECT_EQ(json::parse(*b.read_store("session.json"))["tabs"].size(), 300u);
}

TEST(Tabs, EveryWayOfMakingATabActiveGivesItItsView)
{
    // Tabs a, b, c restored with b active: a and c have no view yet.
    std::string const session = R"({"tabs":["https://a.test/","https://b.test/","https://c.test/"],"active":1})";
    using Action = ShortcutAction;
    AppEvent const close_b = ChromeCommand{R"({"cmd":"close","id":2})", std::nullopt};
    AppEvent const select_a = ChromeCommand{R"({"cmd":"select","id":1})", std::nullopt};
    auto key = [](Action action, std::uint8_t position = 0) { return AppEvent(ShortcutPressed{action, position}); };
    auto step = [](std::uint8_t code) { return AppEvent(DiagnosticStep{code}); };
    struct Case {
        char const* name;
        std::vector<AppEvent> events;
        std::string shown;  // the address the active tab then loads
    } const cases[] = {
        {"close", {close_b}, "https://c.test/"},
        {"Ctrl+W", {key(Action::CloseTab)}, "https://c.test/"},
        {"select", {select_a}, "https://a.test/"},
        {"Ctrl+Tab", {key(Action::NextTab)}, "https://c.test/"},
        {"Ctrl+Shift+Tab", {key(Action::PreviousTab)}, "https://a.test/"},
        {"Ctrl+1", {key(Action::SelectTab, 0)}, "https://a.test/"},
        {"Ctrl+9", {key(Action::LastTab)}, "https://c.test/"},
        {"Ctrl+Shift+T", {close_b, key(Action::ReopenTab)}, "https://b.test/"},
        {"self-test step 18", {step(18)}, "https://a.test/"},
        {"demo settings", {step(104), select_a, step(104)}, "sorvel://configuracion"},
        {"hand-over", {InstanceRequest{{"https://d.test/"}}}, "https://d.test/"},
    };
    for (auto const& c : cases) {
        Browser b(session);
        for (auto event : c.events)
            b.raise(std::move(event));
        auto* shown = active_tab(*b.state);
        ASSERT_NE(shown, nullptr) << c.name;
        EXPECT_EQ(shown->url, c.shown) << c.name;
        ASSERT_NE(shown->view, nullptr) << c.name;
        EXPECT_TRUE(b.view_of(shown->id).visible) << c.name;
        if (!shown->settings_page) {
            EXPECT_EQ(b.view_of(shown->id).options.url, c.shown) << c.name;
            EXPECT_TRUE(shown->loading) << c.name;
        }
    }
}

TEST(Tabs, TabsOpenedInBulkWaitForTheirViewsAndTheBoundHolds)
{
    // Three later starts hand over a hundred addresses each.
    {
        Browser b;
        for (int round = 0; round < 3; ++round) {
            std::vector<std::string> addresses;
            for (int i = 0; i < 100; ++i)
                addresses.push_back("r" + std::to_string(round) + "-" + std::to_string(i) + ".test");
            b.raise(InstanceRequest{addresses});
        }
        ASSERT_EQ(b.state->tabs.size(), 301u);
        // The chrome page, the first tab and the last tab of each request.
        EXPECT_EQ(b.toolkit.live_views().size(), 5u);
        EXPECT_EQ(b.tab_at(300).id, b.state->active);
        EXPECT_EQ(b.tab_at(300).url, "https://r2-99.test");
        EXPECT_EQ(b.view_of(b.state->active).options.url, "https://r2-99.test");
        EXPECT_EQ(b.tab_at(1).url, "https://r0-0.test");
        EXPECT_EQ(b.tab_at(1).view, nullptr);
        EXPECT_EQ(b.tab_at(1).http_retry, std::optional<std::string>("http://r0-0.test"));
        EXPECT_EQ(json::parse(b.chrome().last_state())["tabs"].size(), 301u);
        // A waiting tab loads once it is shown.
        b.command(R"({"cmd":"select","id":)" + std::to_string(b.tab_at(1).id) + "}");
        EXPECT_EQ(b.view_of(b.tab_at(1).id).options.url, "https://r0-0.test");
    }
    // Every other way of opening tabs keeps to the bound on live views.
    struct Case {
        char const* name;
        std::function<AppEvent(int)> event;
    } const cases[] = {
        {"new",
         [](int) {
             return AppEvent(ChromeCommand{R"({"cmd":"new"})", std::nullopt});
         }},
        {"background link",
         [](int i) {
             return AppEvent(
                 LinkOpenRequested{1, "https://l" + std::to_string(i) + ".test/", platform::LinkTarget::BackgroundTab});
         }},
        {"hand-over of one", [](int i) { return AppEvent(InstanceRequest{{"h" + std::to_string(i) + ".test"}}); }},
    };
    for (auto const& c : cases) {
        Browser b;
        for (int i = 0; i < 150; ++i)
            b.raise(c.event(i));
        EXPECT_EQ(b.state->tabs.size(), 151u) << c.name;
        EXPECT_LE(b.toolkit.live_views().size(), 101u) << c.name;
        EXPECT_NE(active_tab(*b.state)->view, nullptr) << c.name;
    }
}

TEST(Tabs, RestoreSessionOffOpensHomeAndLeavesTheFile)
{
    std::string session = R"({"tabs":["https://a.test/"],"active":0})";
    Browser b(session, R"({"restore_session":false,"home":"https://inicio.test/"})");
    ASSERT_EQ(b.state->tabs.size(), 1u);
    EXPECT_EQ(b.tab_at(0).url, "https://inicio.test/");
    b.finish_load(1, "https://otra.test/");
    EXPECT_EQ(b.read_store("session.json"), session);
}

TEST(Tabs, NeighbourRuleOnClose)
{
    struct Case {
        std::size_t active, closed;
        std::size_t expected_active;  // position in the original A, B, C
    } const cases[] = {{1, 1, 2}, {2, 2, 1}, {1, 0, 1}};
    for (auto const& c : cases) {
        Browser b;
        b.command(R"({"cmd":"close","id":1})");  // replaced by tab 2 on the home page
        b.command(R"({"cmd":"new"})");
        b.command(R"({"cmd":"new"})");
        auto ids = b.tab_ids();
        ASSERT_EQ(ids.size(), 3u);
        b.command(R"({"cmd":"select","id":)" + std::to_string(ids[c.active]) + "}");
        b.command(R"({"cmd":"close","id":)" + std::to_string(ids[c.closed]) + "}");
        EXPECT_EQ(b.state->active, ids[c.expected_active]);
        EXPECT_EQ(b.state->tabs.size(), 2u);
    }
}

TEST(Tabs, IdentifiersAreNeverReused)
{
    Browser b;
    b.command(R"({"cmd":"new"})");
    b.command(R"({"cmd":"new"})");
    b.command(R"({"cmd":"close","id":2})");
    b.command(R"({"cmd":"new"})");
    EXPECT_EQ(b.tab_ids(), (std::vector<TabId>{1, 3, 4}));
    // Closing the last tab opens a fresh one on the home page.
    for (TabId id : {1, 3, 4})
        b.command(R"({"cmd":"close","id":)" + std::to_string(id) + "}");
    EXPECT_EQ(b.tab_ids(), (std::vector<TabId>{5}));
    EXPECT_EQ(b.tab_at(0).url, DEFAULT_HOME);
    // A failed view still uses up its identifier, and says why in a toast.
    b.toolkit.fail_web_view = "sin motor";
    b.command(R"({"cmd":"new"})");
    EXPECT_EQ(b.last_chrome_state()["toast"], "No se pudo crear la pestaña: sin motor");
    b.command(R"({"cmd":"new"})");
    EXPECT_EQ(b.tab_ids(), (std::vector<TabId>{5, 7}));
}

TEST(Tabs, PrivateTabsUseTheDefaultHomeAndThePrivateProfile)
{
    Browser b({}, R"({"home":"https://inicio.test/"})");
    b.command(R"({"cmd":"newprivate"})");
    auto& tab = b.tab_at(1);
    EXPECT_TRUE(tab.is_private);
    EXPECT_EQ(tab.url, DEFAULT_HOME);
    EXPECT_TRUE(b.view_of(tab.id).options.private_mode);
    EXPECT_GE(b.view_of(tab.id).focus_count, 1);
    b.finish_load(tab.id, "https://privado.test/", "Privado");
    EXPECT_TRUE(b.state->history.empty());
}

TEST(Tabs, SessionContentRules)
{
    Browser b;
    auto old = R"({"tabs":["https://viejo.test/"],"active":0})";
    b.write_store("session.json", old);
    // Only tabs that qualify are written; with none, the old file stays.
    b.finish_load(1, "file:///tmp/x.html");
    b.command(R"({"cmd":"newprivate"})");
    b.open_settings_tab();
    EXPECT_EQ(b.read_store("session.json"), old);

    b.command(R"({"cmd":"open","url":"https://uno.test/"})");
    b.command(R"({"cmd":"open","url":"http://dos.test/"})");
    b.command(R"({"cmd":"open","url":"HTTPS://mayus.test/"})");
    auto saved = parse_session(b.read_store("session.json").value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->tabs, (std::vector<std::string>{"https://uno.test/", "http://dos.test/"}));
    EXPECT_EQ(saved->active, 0u);  // the active tab does not qualify
    b.command(R"({"cmd":"select","id":)" + std::to_string(b.tab_at(4).id) + "}");
    EXPECT_EQ(parse_session(*b.read_store("session.json"))->active, 1u);
}

TEST(Commands, MalformedAndUnknownAreIgnored)
{
    Browser b;
    auto pushes = b.chrome().states().size();
    for (auto text : {"no json", "[\"ready\"]", "\"ready\"", R"({"cmd":"READY"})", R"({"cmd":5})", R"({})",
                      R"({"cmd":"close","id":"1"})", R"({"cmd":"close","id":1.0})", R"({"cmd":"close","id":-1})",
                      R"({"cmd":"open"})", R"({"cmd":"delhist"})", R"({"cmd":"resize","dir":"South"})"})
        b.command(text);
    EXPECT_EQ(b.chrome().states().size(), pushes);
    EXPECT_EQ(b.state->tabs.size(), 1u);
    b.command(R"({"cmd":"ready"})");
    EXPECT_EQ(b.chrome().states().size(), pushes + 1);
}

TEST(Commands, Go)
{
    Browser b;
    b.command(R"({"cmd":"go","text":"  ejemplo.test/x  "})");
    EXPECT_EQ(b.tab_at(0).url, "https://ejemplo.test/x");
    EXPECT_EQ(b.view_of(1).navigations.back(), "https://ejemplo.test/x");
    EXPECT_GE(b.view_of(1).focus_count, 1);
    b.command(R"({"cmd":"go","text":""})");
    EXPECT_EQ(b.view_of(1).navigations.back(), DEFAULT_HOME);
    // Without an active tab, go opens one at the resolved address.
    b.command(R"({"cmd":"select","id":99})");
    EXPECT_FALSE(b.view_of(1).visible);
    b.command(R"({"cmd":"go","text":"hola"})");
    ASSERT_EQ(b.state->tabs.size(), 2u);
    EXPECT_EQ(b.tab_at(1).url, std::string(SEARCH_ORIGIN) + "/search?q=hola");
}

TEST(Commands, ZoomSteps)
{
    Browser b;
    for (int i = 0; i < 5; ++i)
        b.command(R"({"cmd":"zoom","delta":0.1})");
    EXPECT_DOUBLE_EQ(b.tab_at(0).zoom, 1.5);
    for (int i = 0; i < 25; ++i)
        b.command(R"({"cmd":"zoom","delta":0.1})");
    EXPECT_DOUBLE_EQ(b.tab_at(0).zoom, 3.0);
    EXPECT_DOUBLE_EQ(b.view_of(1).zoom, 3.0);
    b.command(R"({"cmd":"zoom"})");
    EXPECT_DOUBLE_EQ(b.tab_at(0).zoom, 1.0);
    for (int i = 0; i < 9; ++i)
        b.command(R"({"cmd":"zoom","delta":-0.1})");
    EXPECT_DOUBLE_EQ(b.tab_at(0).zoom, 0.3);
    // An open panel's label follows the factor; nothing is pushed.
    b.command(R"({"cmd":"menu"})");
    auto pushes = b.chrome().states().size();
    b.command(R"({"cmd":"zoom","delta":0.1})");
    ASSERT_TRUE(b.state->overlay);
    EXPECT_EQ(fake(*b.state->overlay->view).scripts.back(), "window.__zoom(0.4)");
    EXPECT_EQ(b.chrome().states().size(), pushes);
}

TEST(Commands, PageScriptsAndWindowOperations)
{
    Browser b;
    auto& page = b.view_of(1);
    b.command(R"({"cmd":"addrfocus","value":true})");
    EXPECT_TRUE(b.state->address_focused);
    auto focus = page.focus_count;
    b.command(R"({"cmd":"back"})");
    b.command(R"({"cmd":"forward"})");
    b.command(R"({"cmd":"print"})");
    b.command(R"({"cmd":"reload"})");
    EXPECT_FALSE(b.state->address_focused);
    EXPECT_EQ(page.focus_count, focus + 3);
    EXPECT_EQ(page.reloads, 1);
    // The engine goes back, forward and prints: the page's own history.back
    // or window.print, which it may have redefined, is never called.
    EXPECT_EQ(page.backs, 1);
    EXPECT_EQ(page.forwards, 1);
    EXPECT_EQ(page.prints, 1);
    for (auto const& script : page.scripts)
        EXPECT_EQ(script.find("history."), std::string::npos) << script;

    b.command(R"({"cmd":"drag"})");
    b.command(R"({"cmd":"resize","dir":"NorthWest"})");
    b.command(R"({"cmd":"minimize"})");
    EXPECT_EQ(b.window().drags, 1);
    EXPECT_EQ(b.window().resizes, (std::vector<platform::HitTest>{platform::HitTest::HTTOPLEFT}));
    EXPECT_TRUE(b.window().minimized);
    b.command(R"({"cmd":"maximize"})");
    EXPECT_TRUE(b.window().maximized);
    b.command(R"({"cmd":"resize","dir":"North"})");
    EXPECT_EQ(b.window().resizes.size(), 1u);  // never while maximised
    b.command(R"({"cmd":"maximize"})");
    EXPECT_FALSE(b.window().maximized);
}

TEST(Commands, WincloseWritesSessionAndHistoryAndExits)
{
    Browser b;
    b.finish_load(1, "https://uno.test/", "Uno");
    std::filesystem::remove(b.data_dir() / "history.json");
    std::filesystem::remove(b.data_dir() / "session.json");
    EXPECT_EQ(b.command(R"({"cmd":"winclose"})"), 0);
    EXPECT_TRUE(b.read_store("history.json"));
    EXPECT_TRUE(b.read_store("session.json"));
}

TEST(Commands, CloseRequestOfTheWindowExits)
{
    Browser b;
    b.proxy->post(LoopEvent(platform::WindowEvent{b.window().id(), platform::WindowEvent::Kind::CloseRequested}));
    EXPECT_EQ(b.drain(), 0);
    // Another window's close request is not the browser's.
    Browser c;
    c.proxy->post(LoopEvent(platform::WindowEvent{c.window().id() + 100, platform::WindowEvent::Kind::CloseRequested}));
    EXPECT_EQ(c.drain(), std::nullopt);
}

TEST(Snapshot, KeysSortedAndTextsIntact)
{
    Browser b;
    std::string title = "Comillas \" barra \\ salto\nfin </script><b>x</b> ñ";
    b.raise(TabTitleChanged{1, title});
    auto text = b.chrome().last_state();
    EXPECT_EQ(text.rfind(R"({"active":1,"bookmarks":[],"dl":{"percent":-1,"running":0},"maximized":false,"nav":{"back":false,"forward":false},"settings":{"home":)", 0), 0u) << text;
    auto doc = json::parse(text);
    EXPECT_EQ(doc["tabs"][0]["title"], title);
    json expected_tab = {{"audio", false},   {"icon", ""},        {"id", 1},         {"loading", true},
                         {"muted", false},   {"pending", false},  {"private", false}, {"question", false},
                         {"secure", false},  {"title", title},    {"url", DEFAULT_HOME}};
    EXPECT_EQ(doc["tabs"][0], expected_tab);
    EXPECT_NE(text.find(R"({"audio":false,"icon":"","id":1,"loading":true,"muted":false,"pending":false,"private":false,"question":false,"secure":false,"title":)"), std::string::npos);
    EXPECT_TRUE(doc["toast"].is_null());
    EXPECT_EQ(b.window().title, title + " - Sorvel");
    b.raise(TabTitleChanged{1, ""});
    EXPECT_EQ(b.window().title, "Sorvel");
}

TEST(Snapshot, SettingsVariantCarriesTheListsLengthsNotTheirEntries)
{
    Browser b;
    for (int i = 0; i < 700; ++i)
        b.state->history.insert(b.state->history.begin(), HistoryEntry{"https://h.test/" + std::to_string(i), "", 0});
    auto settings_tab = b.open_settings_tab();
    auto doc = json::parse(b.view_of(settings_tab).last_state());
    EXPECT_EQ(doc["lists"]["history"]["count"], 700);
    std::vector<std::string> keys;
    for (auto const& [key, value] : doc.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "browsers", "dl", "downloads", "lists", "maximized", "section",
                                              "section_seq", "settings", "tabs", "toast"}));
    EXPECT_FALSE(json::parse(b.chrome().last_state()).contains("lists"));
}

TEST(Snapshot, ToastGoesToExactlyOnePage)
{
    Browser b;
    auto settings_tab = b.open_settings_tab();
    b.command(R"({"cmd":"clearhistory"})");
    EXPECT_TRUE(json::parse(b.chrome().last_state())["toast"].is_null());
    EXPECT_EQ(json::parse(b.view_of(settings_tab).last_state())["toast"], "Historial borrado");

    b.command(R"({"cmd":"select","id":1})");
    b.command(R"({"cmd":"clearhistory"})");
    EXPECT_EQ(json::parse(b.chrome().last_state())["toast"], "Historial borrado");
    EXPECT_TRUE(json::parse(b.view_of(settings_tab).last_state())["toast"].is_null());
}

TEST(SettingsTab, CommandsOnlyWhileItShowsItsPage)
{
    Browser b;
    auto id = b.open_settings_tab();
    auto& view = b.view_of(id);
    EXPECT_TRUE(view.options.pin_content);
    EXPECT_TRUE(view.options.interface_page);
    EXPECT_TRUE(view.options.init_script.empty());
    EXPECT_EQ(view.options.html, "<p>ajustes</p>");
    // Its own reports never change it.
    b.raise(TabTitleChanged{id, "otro"});
    b.raise(TabUrlChanged{id, "about:blank", LoadingState::Finished});
    EXPECT_EQ(find_tab(*b.state, id)->title, "Configuración");
    EXPECT_EQ(find_tab(*b.state, id)->url, "sorvel://configuracion");

    view.options.on_message(R"({"cmd":"new"})");
    b.drain();
    EXPECT_EQ(b.state->tabs.size(), 3u);
    b.command(R"({"cmd":"select","id":)" + std::to_string(id) + "}");
    b.command(R"({"cmd":"go","text":"ejemplo.test"})");
    view.options.on_message(R"({"cmd":"new"})");
    view.options.on_message(R"({"cmd":"winclose"})");
    EXPECT_EQ(b.drain(), std::nullopt);
    EXPECT_EQ(b.state->tabs.size(), 3u);
}

// The interface's engine process runs no web page: an address sent to the
// settings tab gets a tab view of its own, in the same place of the strip.
TEST(SettingsTab, AnAddressGetsATabViewOfItsOwn)
{
    Browser b;
    b.command(R"({"cmd":"new"})");
    auto id = b.open_settings_tab();
    b.command(R"({"cmd":"select","id":2})");
    b.command(R"({"cmd":"select","id":)" + std::to_string(id) + "}");
    b.command(R"({"cmd":"zoom","delta":0.5})");
    auto& interface_view = b.view_of(id);

    // Its own address leaves it as it is.
    b.command(R"({"cmd":"go","text":"sorvel://configuracion"})");
    EXPECT_EQ(&b.view_of(id), &interface_view);
    EXPECT_TRUE(find_tab(*b.state, id)->settings_page);

    b.command(R"({"cmd":"go","text":"https://a.test/"})");
    EXPECT_FALSE(interface_view.alive);
    EXPECT_TRUE(interface_view.navigations.empty());
    auto& page = b.view_of(id);
    EXPECT_FALSE(page.options.interface_page);
    EXPECT_FALSE(page.options.pin_content);
    EXPECT_EQ(page.options.url, "https://a.test/");
    EXPECT_EQ(page.options.init_script, PAGE_BRIDGE);
    EXPECT_EQ(page.bounds, interface_view.bounds);
    EXPECT_EQ(page.zoom, 1.5);
    EXPECT_GT(page.focus_count, 0);
    ASSERT_EQ(b.state->tabs.size(), 3u);
    EXPECT_EQ(b.tab_at(2).id, id);
    EXPECT_EQ(b.state->active, id);
    EXPECT_FALSE(b.tab_at(2).settings_page);

    // From then on it is an ordinary tab: the next address loads in the same view.
    b.command(R"({"cmd":"go","text":"https://b.test/"})");
    EXPECT_EQ(&b.view_of(id), &page);
    EXPECT_EQ(page.navigations, std::vector<std::string>{"https://b.test/"});
}

TEST(PageBridge, OnlyAClickBecomesAnEvent)
{
    EXPECT_TRUE(std::holds_alternative<PageClicked>(*bridge_event(3, "__click")));
    // Full screen comes from the engine and F11 from the window: a page that
    // posts them is not listened to.
    for (auto text : {"", "__click ", "__FS:1", "__fs:1", "__fs:0", "__f11", R"({"cmd":"winclose"})", "__close__"})
        EXPECT_FALSE(bridge_event(3, text)) << text;

    Browser b;
    auto& page = b.view_of(1);
    page.options.on_message(R"({"cmd":"winclose"})");
    page.options.on_message(R"({"cmd":"new"})");
    EXPECT_EQ(b.drain(), std::nullopt);
    EXPECT_EQ(b.state->tabs.size(), 1u);
}

// What the address field and the lock show while the engine reports a tab's
// loads, each case starting from a verified page of banco.test. A load the
// page started (a script, a link, a form, a server redirect) names nothing
// before its document commits; where the user sent the tab shows at once.
TEST(PageEvents, TheFieldAndTheLockNameTheDocumentOnScreen)
{
    std::string const bank = "https://banco.test/";
    struct Step {
        enum { Provisional, Started, Commit, SameDocument, Finished, Typed } kind;
        std::string uri;
    };
    struct Case {
        char const* what;
        std::vector<Step> steps;
        std::string url;
        bool secure;
        bool pending;
    } const cases[] = {
        {"the page sends itself to an address that never answers",
         {{Step::Provisional, "https://127.0.0.1:8443/hang"}, {Step::Started, "https://127.0.0.1:8443/hang"}},
         bank, true, false},
        {"a server redirect on the way",
         {{Step::Provisional, "http://otro.test/a"}, {Step::Started, "http://otro.test/a"},
          {Step::Provisional, "http://otro.test/b"}},
         bank, true, false},
        {"the redirected page commits", {{Step::Provisional, "http://otro.test/a"}, {Step::Commit, "http://otro.test/b"}},
         "http://otro.test/b", true, false},
        {"the opener sends the page to about:blank", {{Step::Commit, "about:blank"}}, "about:blank", true, false},
        {"a move within the page", {{Step::SameDocument, bank + "#abajo"}}, bank + "#abajo", true, false},
        {"the user types an address, and its load starts",
         {{Step::Typed, "https://otro.test/"}, {Step::Started, "https://otro.test/"}}, "https://otro.test/", false,
         true},
        {"what the user typed commits",
         {{Step::Typed, "https://otro.test/"}, {Step::Provisional, "https://otro.test/"},
          {Step::Commit, "https://otro.test/"}},
         "https://otro.test/", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Browser b;
        auto& view = b.view_of(1);
        view.options.on_commit(bank);
        view.options.on_security(true);
        view.options.on_load(false, bank);
        b.drain();
        for (auto const& step : c.steps) {
            switch (step.kind) {
            case Step::Provisional: view.options.on_provisional_uri(step.uri); break;
            case Step::Started: view.options.on_load(true, step.uri); break;
            case Step::Commit: view.options.on_commit(step.uri); break;
            case Step::SameDocument: view.options.on_navigation_starting(step.uri); break;
            case Step::Finished: view.options.on_load(false, step.uri); break;
            case Step::Typed: b.command(R"({"cmd":"go","text":")" + step.uri + "\"}"); break;
            }
            b.drain();
        }
        auto doc = b.last_chrome_state();
        EXPECT_EQ(doc["tabs"][0]["url"], c.url);
        EXPECT_EQ(doc["tabs"][0]["secure"], c.secure);
        EXPECT_EQ(doc["tabs"][0]["pending"], c.pending);
        EXPECT_EQ(b.tab_at(0).url, c.url);
    }
}

// A page that asks while its tab is in the background marks its tab in the
// strip until the question no longer waits.
TEST(PageEvents, ATabWhoseQuestionWaitsIsMarked)
{
    Browser b;
    b.command(R"({"cmd":"new"})");
    auto& first = b.view_of(1);
    first.options.on_question_waiting(true);
    b.drain();
    auto doc = b.last_chrome_state();
    EXPECT_EQ(doc["tabs"][0]["question"], true);
    EXPECT_EQ(doc["tabs"][1]["question"], false);
    first.options.on_question_waiting(false);
    b.drain();
    EXPECT_EQ(b.last_chrome_state()["tabs"][0]["question"], false);
    b.raise(TabQuestionWaiting{42, true});  // a closed tab's
    EXPECT_EQ(b.state->tabs.size(), 2u);
}

TEST(PageEvents, AddressAndLoadingFollowTheEngine)
{
    Browser b;
    b.finish_load(1, "https://uno.test/");
    EXPECT_FALSE(b.tab_at(0).loading);
    b.raise(TabUrlChanged{1, "about:blank", LoadingState::Started});
    EXPECT_EQ(b.tab_at(0).url, "https://uno.test/");
    EXPECT_TRUE(b.tab_at(0).loading);
    auto doc = b.last_chrome_state();
    EXPECT_EQ(doc["tabs"][0]["url"], "https://uno.test/");
    EXPECT_EQ(doc["tabs"][0]["loading"], true);
    // Events of closed tabs are dropped.
    b.raise(TabUrlChanged{42, "https://x.test/", LoadingState::Finished});
    b.raise(TabTitleChanged{42, "x"});
    EXPECT_EQ(b.state->history.size(), 1u);
}

TEST(PageEvents, FocusAfterLoadUnlessTheAddressFieldHasIt)
{
    Browser b;
    auto& page = b.view_of(1);
    auto before = page.focus_count;
    b.finish_load(1, "https://uno.test/");
    EXPECT_EQ(page.focus_count, before + 1);
    b.command(R"({"cmd":"addrfocus","value":true})");
    b.finish_load(1, "https://dos.test/");
    EXPECT_EQ(page.focus_count, before + 1);
    b.proxy->post(LoopEvent(platform::WindowEvent{b.window().id(), platform::WindowEvent::Kind::FocusGained}));
    b.drain();
    EXPECT_EQ(page.focus_count, before + 1);
    // An open panel keeps the focus too, until a click into the page closes it.
    b.command(R"({"cmd":"addrfocus","value":false})");
    b.command(R"({"cmd":"menu"})");
    b.finish_load(1, "https://tres.test/");
    EXPECT_EQ(page.focus_count, before + 1);
    b.raise(PageClicked{});
    EXPECT_FALSE(b.state->overlay);
    EXPECT_EQ(page.focus_count, before + 2);
}

// The engine blurs the address field when the window loses the keyboard;
// the field gets the focus back with the window, so the page must not take it.
TEST(PageEvents, AWindowSwitchLeavesTheAddressFieldFocused)
{
    Browser b;
    auto& page = b.view_of(1);
    auto window_event = [&](platform::WindowEvent::Kind kind) {
        b.proxy->post(LoopEvent(platform::WindowEvent{b.window().id(), kind}));
        b.drain();
    };
    b.command(R"({"cmd":"addrfocus","value":true})");
    auto before = page.focus_count;
    window_event(platform::WindowEvent::Kind::FocusLost);
    b.command(R"({"cmd":"addrfocus","value":false})");
    window_event(platform::WindowEvent::Kind::FocusGained);
    EXPECT_TRUE(b.state->address_focused);
    EXPECT_EQ(page.focus_count, before);
    b.command(R"({"cmd":"addrfocus","value":false})");
    EXPECT_FALSE(b.state->address_focused);
}

// A press into the address field is announced before the panel closes, so
// closing it leaves the keyboard in the field; Escape hands it to the page.
TEST(PageEvents, TheAddressFieldAgainstPanelsAndEscape)
{
    Browser b;
    auto& page = b.view_of(1);
    b.command(R"({"cmd":"menu"})");
    ASSERT_TRUE(b.state->overlay);
    auto before = page.focus_count;
    b.command(R"({"cmd":"addrfocus","value":true})");
    b.command(R"({"cmd":"closeoverlay"})");
    EXPECT_FALSE(b.state->overlay);
    EXPECT_EQ(page.focus_count, before);
    b.command(R"({"cmd":"focuspage"})");
    EXPECT_FALSE(b.state->address_focused);
    EXPECT_EQ(page.focus_count, before + 1);
}

TEST(History, RecordingRules)
{
    Browser b;
    b.finish_load(1, "https://a.test/");
    b.raise(TabTitleChanged{1, "A"});  // fills the newest entry's title
    b.finish_load(1, "https://a.test/");
    b.finish_load(1, "https://b.test/", "B");
    b.finish_load(1, "https://a.test/", "A2");
    b.finish_load(1, "file:///tmp/x.html");
    b.finish_load(1, "about:config");
    ASSERT_EQ(b.state->history.size(), 3u);
    EXPECT_EQ(b.state->history[0].url, "https://a.test/");
    EXPECT_EQ(b.state->history[0].title, "A2");
    EXPECT_EQ(b.state->history[1].url, "https://b.test/");
    EXPECT_EQ(b.state->history[2].title, "A");
    EXPECT_GT(b.state->history[0].ts, 1700000000u);
    EXPECT_EQ(parse_history(*b.read_store("history.json")), b.state->history);

    // A title event for a page that is not the newest entry leaves the history alone.
    b.raise(TabTitleChanged{1, "file"});
    EXPECT_EQ(b.state->history[0].title, "A2");

    b.command(R"({"cmd":"delhist","url":"https://a.test/"})");
    ASSERT_EQ(b.state->history.size(), 1u);
    EXPECT_EQ(parse_history(*b.read_store("history.json"))->size(), 1u);
    b.command(R"({"cmd":"clearhistory"})");
    EXPECT_TRUE(b.state->history.empty());
    EXPECT_EQ(b.read_store("history.json"), "[]");
    EXPECT_EQ(b.last_chrome_state()["toast"], "Historial borrado");
}

TEST(History, TheNextDocumentsEmptyTitleLeavesTheVisitItsTitle)
{
    // A link followed from a loaded page, as the engine reports it: the load
    // starts under the old address, and the new document's empty title comes
    // before its address.
    Browser b;
    b.finish_load(1, "https://a.test/", "A");
    b.raise(TabUrlChanged{1, "https://a.test/", LoadingState::Started});
    b.raise(TabTitleChanged{1, ""});
    b.raise(TabUrlChanged{1, "https://b.test/", LoadingState::Unchanged});
    b.raise(TabTitleChanged{1, "B"});
    b.raise(TabUrlChanged{1, "https://b.test/", LoadingState::Finished});
    ASSERT_EQ(b.state->history.size(), 2u);
    EXPECT_EQ(b.state->history[0].title, "B");
    EXPECT_EQ(b.state->history[1].title, "A");
    EXPECT_EQ(parse_history(*b.read_store("history.json")), b.state->history);
}

TEST(History, KeepsThe1000Newest)
{
    Browser b;
    for (int i = 0; i < 1000; ++i)
        b.state->history.push_back(HistoryEntry{"https://h.test/" + std::to_string(i), "", 1});
    b.finish_load(1, "https://nuevo.test/");
    ASSERT_EQ(b.state->history.size(), 1000u);
    EXPECT_EQ(b.state->history.front().url, "https://nuevo.test/");
    EXPECT_EQ(b.state->history.back().url, "https://h.test/998");
}

TEST(History, TitleThatArrivesAfterOtherVisitsReachesItsOwnVisit)
{
    // The engine reports a title after the load finished; with two tabs
    // loading at once the other tab's visit can come in between.
    Browser b;
    b.command(R"({"cmd":"new"})");
    b.raise(TabUrlChanged{1, "https://uno.test/", LoadingState::Finished});
    b.raise(TabUrlChanged{2, "https://dos.test/", LoadingState::Finished});
    b.raise(TabTitleChanged{1, "Uno"});
    b.raise(TabTitleChanged{2, "Dos"});
    ASSERT_EQ(b.state->history.size(), 2u);
    EXPECT_EQ(b.state->history[0].title, "Dos");
    EXPECT_EQ(b.state->history[1].title, "Uno");
    // A later title of the same tab no longer touches that older visit.
    b.raise(TabTitleChanged{1, "Uno cambiado"});
    EXPECT_EQ(b.state->history[1].title, "Uno");
}

TEST(History, APrivateTabNeitherRecordsNorRetitles)
{
    Browser b;
    b.finish_load(1, "https://a.test/", "A");
    b.command(R"({"cmd":"newprivate"})");
    b.finish_load(2, "https://a.test/", "Cuenta de Ana");
    b.raise(TabTitleChanged{2, "Cuenta de Ana"});
    ASSERT_EQ(b.state->history.size(), 1u);
    EXPECT_EQ(b.state->history[0].title, "A");
    EXPECT_EQ(b.tab_at(1).title, "Cuenta de Ana");
}

// The line at the bottom of the page names the link under the pointer as the
// address field would, in private tabs too, and goes once the pointer leaves it.
TEST(Tabs, LinkUnderThePointerIsNamedAtTheBottomOfItsPage)
{
    Browser b;
    TabId normal = b.state->active;
    b.raise(ChromeCommand{R"({"cmd":"newprivate"})", std::nullopt});
    TabId secret = b.state->active;
    ASSERT_NE(normal, secret);

    struct Case {
        char const* uri;
        char const* shown;
    };
    Case const cases[] = {
        {"https://a.test/ruta?q=1", "https://a.test/ruta?q=1"},
        {"https://ana:clave@a.test/x", "https://a.test/x"},
        {"mailto:ana@a.test", "mailto:ana@a.test"},
        {"", ""},
    };
    for (TabId id : {normal, secret})
        for (auto const& c : cases) {
            b.raise(TabLinkHovered{id, c.uri});
            EXPECT_EQ(b.view_of(id).link_status, c.shown) << c.uri;
        }

    // A link of a megabyte is cut, on a character's boundary, and says so.
    std::string huge = "https://a.test/" + std::string(1 << 20, 'a') + "ñ";
    b.raise(TabLinkHovered{normal, huge});
    auto const& status = b.view_of(normal).link_status;
    EXPECT_LE(status.size(), LINK_STATUS_LIMIT + std::string("…").size());
    EXPECT_TRUE(status.ends_with("…"));
    EXPECT_TRUE(status.starts_with("https://a.test/aaa"));

    // A tab that is gone, or has no view, is no harm.
    b.raise(TabLinkHovered{999, "https://a.test/"});
}

// Each restored tab gets its own back and forward pages again from
// tab_history.json, written beside session.json whenever the session is.
TEST(Tabs, EachTabsHistoryOutlivesARestart)
{
    auto history_file = [](std::vector<TabHistoryEntry> const& entries) { return serialise_tab_history(entries); };
    AppFixture f;
    f.write_store("session.json", R"({"tabs":["https://a.test/","https://b.test/","https://c.test/"],"active":1})");
    // c's entry names another address: written for another session.
    f.write_store("tab_history.json",
                  history_file({{"https://a.test/", "A"}, {"https://b.test/", "B"}, {"https://otra.test/", "C"}}));
    f.start();
    ASSERT_EQ(f.state->active, 2u);
    auto& b = f.view_of(2);
    EXPECT_EQ(b.restored_sessions, std::vector<std::string>{"B"});
    EXPECT_TRUE(b.options.defer_content);
    EXPECT_FALSE(b.started_with_views);  // the history's page, not a load of its own

    // Written with the session: the shown tab's history as its view has it
    // now, a tab never shown keeps the one it was given, the others none.
    b.session_bytes = "B2";
    f.raise(ChromeCommand{R"({"cmd":"newprivate"})", std::nullopt});
    f.view_of(f.state->active).session_bytes = "secreto";
    f.raise(TabUrlChanged{2, "https://b.test/", LoadingState::Finished});
    auto written = parse_tab_history(f.read_store("tab_history.json").value_or(""));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (std::vector<TabHistoryEntry>{
                            {"https://a.test/", "A"}, {"https://b.test/", "B2"}, {"https://c.test/", ""}}));
    EXPECT_EQ(parse_session(f.read_store("session.json").value_or(""))->tabs.size(), 3u);

    // c had nothing that was its own: it loads its address.
    f.command(R"({"cmd":"select","id":3})");
    EXPECT_TRUE(f.view_of(3).restored_sessions.empty());
    EXPECT_FALSE(f.view_of(3).options.defer_content);

    // A history the engine refuses leaves the tab loading its address.
    f.toolkit.refuse_sessions = true;
    f.command(R"({"cmd":"select","id":1})");
    EXPECT_EQ(f.view_of(1).restored_sessions, std::vector<std::string>{"A"});
    EXPECT_TRUE(f.view_of(1).started_with_views);
}

TEST(Tabs, ADamagedTabHistoryStartsTheSessionWithoutIt)
{
    AppFixture f;
    f.write_store("session.json", R"({"tabs":["https://a.test/"],"active":0})");
    f.write_store("tab_history.json", R"({"tabs": [{"url": "https://a.test/", "state": "%%"}]})");
    f.start();
    ASSERT_EQ(f.state->tabs.size(), 1u);
    EXPECT_TRUE(f.view_of(1).restored_sessions.empty());
    EXPECT_FALSE(f.view_of(1).options.defer_content);
    // Kept aside before the first write over it.
    f.raise(TabUrlChanged{1, "https://a.test/", LoadingState::Finished});
    EXPECT_TRUE(parse_tab_history(f.read_store("tab_history.json").value_or("")));
    bool kept = false;
    for (auto const& entry : std::filesystem::directory_iterator(f.data_dir()))
        kept = kept || entry.path().filename().string().starts_with("tab_history.json.bad-");
    EXPECT_TRUE(kept);
}
