// Bookmarks, the bookmarks bar and the settings page, driven as the pages
// drive them, on the recording double.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "chrome/pages.h"
#include "chrome/settings_lists.h"
#include "chrome/settings_page.h"
#include "core/model.h"
#include "core/stores.h"
#include "library/bookmarks.h"
#include "site/permissions.h"
#include "support/app_fixture.h"

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

// The fixture the tests from here on share, apart from the full-disk one. A test seeds the store
// or the model, sends commands as JSON text, and reads the outcome from three places: the model in
// state, the files in the data folder and the last state pushed to a page. command() speaks as the
// chrome page; raising a ChromeCommand with a tab id speaks as the settings page in that tab.
struct Library : AppFixture {
    explicit Library(std::string bookmarks = {})
    {
        // The file has to be there before start(), which is when the program loads it. With an
        // empty argument no file is written, so the program starts without one.
        if (!bookmarks.empty())
            write_store("bookmarks.json", bookmarks);
        start();
    }

    // Edits the model directly and raises no event, so nothing is pushed until the next command.
    // It needs an active tab, because the pointer is dereferenced unchecked.
    void show(std::string const& url, std::string const& title)
    {
        auto& tab = *active_tab(*state);
        tab.url = url;
        tab.title = title;
    }
    json chrome_state() { return json::parse(chrome().last_state()); }
    std::vector<std::string> urls() const
    {
        std::vector<std::string> out;
        for (auto const& b : state->bookmarks)
            out.push_back(b.url);
        return out;
    }
    // A missing file becomes JSON null instead of a parse error, so a comparison with a list fails
    // plainly and size() gives 0.
    json stored_bookmarks() { return json::parse(read_store("bookmarks.json").value_or("null")); }
    // Returns 0 when no settings page is open, an id the tests treat as no tab.
    TabId settings_tab()
    {
        for (auto const& t : state->tabs)
            if (t.settings_page)
                return t.id;
        return 0;
    }
    // Open the settings page before calling this, since the id from settings_tab() is used without
    // a check for 0.
    json settings_state() { return json::parse(view_of(settings_tab()).last_state()); }
};

}  // namespace

TEST(Bookmarks, StarAddsThenRemovesAndHandsTheFocusBack)
{
    Library b;
    b.show("https://a.test/", "");
    auto& page = b.view_of(b.state->active);
    // Startup may already have given the page the focus, so the test counts from here and not from
    // zero.
    int focus = page.focus_count;
    // Set by hand to stand for a user typing in the address bar, so that the command has a focus
    // to take away.
    b.state->address_focused = true;
    b.command(R"({"cmd":"star"})");
    ASSERT_EQ(b.state->bookmarks.size(), 1u);
    // A page whose title is still empty is saved under its address.
    EXPECT_EQ(b.state->bookmarks[0], (Bookmark{"https://a.test/", "https://a.test/", ""}));
    // Parsed before comparing, so spacing and key order in the file do not matter.
    EXPECT_EQ(b.stored_bookmarks(), json::parse(R"([{"title":"https://a.test/","url":"https://a.test/","folder":""}])"));
    EXPECT_TRUE(b.chrome_state()["starred"].get<bool>());
    EXPECT_FALSE(b.state->address_focused);
    EXPECT_EQ(page.focus_count, focus + 1);

    // The same command on the same address is a toggle: the list goes from one entry to none, and
    // the file holds an empty list instead of disappearing.
    b.command(R"({"cmd":"star"})");
    EXPECT_TRUE(b.state->bookmarks.empty());
    EXPECT_EQ(b.stored_bookmarks(), json::array());
    EXPECT_FALSE(b.chrome_state()["starred"].get<bool>());
}

TEST(Bookmarks, StarOnAnAddressThatIsNotTheWebAddsNothingButPushes)
{
    for (auto const* url : {"sorvel://configuracion", "about:blank", "file:///tmp/a.html"}) {
        // A fresh program for each address keeps the push count and the stored file of one case
        // out of the next.
        Library b;
        b.show(url, "Algo");
        auto pushes = b.chrome().states().size();
        b.command(R"({"cmd":"star"})");
        EXPECT_TRUE(b.state->bookmarks.empty()) << url;
        // The command is still answered with exactly one push, although the bookmarks did not
        // change.
        EXPECT_EQ(b.chrome().states().size(), pushes + 1) << url;
        // This compares the raw text. A missing file would fail here, as an absent optional is not
        // equal to a string.
        EXPECT_EQ(b.read_store("bookmarks.json"), "[]") << url;
    }
}

TEST(Bookmarks, DuplicatesFromAnEditedFile)
{
    // The first and third entries share an address, and loading keeps both.
    Library b(R"([{"title":"uno","url":"https://d.test/","folder":""},
                  {"title":"otro","url":"https://e.test/","folder":"F"},
                  {"title":"dos","url":"https://d.test/","folder":""}])");
    b.show("https://d.test/", "D");
    // Starring removes just the first entry with this address: uno goes, otro and dos stay in
    // their order.
    b.command(R"({"cmd":"star"})");
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://e.test/", "https://d.test/"}));
    // The second one still fills the star.
    EXPECT_TRUE(b.chrome_state()["starred"].get<bool>());

    // From e, d the first star removes the remaining d and leaves e, the second adds d again at
    // the end, and delbm then takes it out, which leaves e alone.
    b.command(R"({"cmd":"star"})");
    b.command(R"({"cmd":"star"})");
    b.command(R"({"cmd":"delbm","url":"https://d.test/"})");
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://e.test/"}));

    auto pushes = b.chrome().states().size();
    // An address that is not a string is dropped before anything happens, so unlike a refused star
    // it causes no push.
    b.command(R"({"cmd":"delbm","url":5})");
    EXPECT_EQ(b.chrome().states().size(), pushes);
}

TEST(Bookmarks, BarSettingLaysOutTheChrome)
{
    Library b;
    // A lambda, because the height has to be read again after each command.
    auto height = [&] { return b.chrome().bounds.height; };
    // 108 pixels with the bar and 80 without it, so the bar accounts for 28.
    EXPECT_EQ(height(), 108);
    b.command(R"({"cmd":"togglebar"})");
    EXPECT_FALSE(b.state->settings.show_bookmarks_bar);
    EXPECT_EQ(height(), 80);
    // The page has to start where the chrome ends; otherwise hiding the bar would leave a gap of
    // 28 pixels.
    EXPECT_EQ(b.view_of(b.state->active).bounds.y, 80);
    // The search text includes the space after the colon, so it depends on how the file is laid
    // out as well as on the value.
    EXPECT_NE(b.read_store("settings.json")->find("\"show_bookmarks_bar\": false"), std::string::npos);
    // Just a JSON false hides the bar. A string, a number and null all count as true, even the
    // string that reads no.
    for (auto const* value : {R"("no")", "1", "null"}) {
        // Hides the bar first, so that each value has to bring it back and cannot pass on the
        // state left by the previous one.
        b.command(R"({"cmd":"setbar","value":false})");
        b.command(std::string(R"({"cmd":"setbar","value":)") + value + "}");
        EXPECT_TRUE(b.state->settings.show_bookmarks_bar) << value;
        EXPECT_EQ(height(), 108);
    }
    // A missing value shows the bar too. It was already showing after the loop, so this checks
    // that it stays.
    b.command(R"({"cmd":"setbar"})");
    EXPECT_TRUE(b.state->settings.show_bookmarks_bar);
}

TEST(Bookmarks, ImportAddsWhatIsNewAndCountsTheRest)
{
    Library b(R"([{"title":"ya","url":"https://ya.test/","folder":""}])");
    // A is new and B is new. The second entry is already stored, and the third repeats an address
    // from this same import, so two are added and two are counted as existing.
    std::vector<Bookmark> imported = {
        {"A", "https://a.test/", "Barra"},
        {"ya otra vez", "https://ya.test/", "Barra"},
        {"A de nuevo", "https://a.test/", "Otra"},
        {"B", "https://b.test/", ""},
    };
    EXPECT_EQ(add_imported_bookmarks(*b.state, imported), "2 marcadores importados (2 ya existían)");
    // New entries go after the stored ones in import order.
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://ya.test/", "https://a.test/", "https://b.test/"}));
    // The first of two imported entries with one address wins, so A keeps the folder Barra and not
    // Otra.
    EXPECT_EQ(b.state->bookmarks[1].folder, "Barra");
    // The import function is called directly and not through a command, so the turn is ended by
    // hand before the file is read.
    b.end_turn();
    EXPECT_EQ(b.stored_bookmarks().size(), 3u);

    // With the file gone, finding three entries again proves that the next import wrote the store.
    std::filesystem::remove(b.data_dir() / "bookmarks.json");
    // An empty import still reports its counts and still leads to a save at the end of the turn.
    EXPECT_EQ(add_imported_bookmarks(*b.state, {}), "0 marcadores importados (0 ya existían)");
    b.end_turn();
    EXPECT_EQ(b.stored_bookmarks().size(), 3u);
}

TEST(Bookmarks, TheChromePageGetsTheBarsThirtyAndTheStar)
{
    // Builds entries m0 to m30, one more than the page is sent.
    std::string file = "[";
    for (int i = 0; i < 31; ++i)
        file += std::string(i ? "," : "") + R"({"title":"M)" + std::to_string(i) + R"(","url":"https://m)" +
                std::to_string(i) + R"(.test/","folder":""})";
    Library b(file + "]");
    b.show("https://m30.test/", "");
    // show() pushes nothing by itself, so a command is needed to get a state that reflects the new
    // address.
    b.command(R"({"cmd":"ready"})");
    auto doc = b.chrome_state();
    // Asserted, because the next line indexes entry 29.
    ASSERT_EQ(doc["bookmarks"].size(), 30u);
    EXPECT_EQ(doc["bookmarks"][29]["url"], "https://m29.test/");
    // The 31st is not on the bar, but its page is still starred.
    EXPECT_TRUE(doc["starred"].get<bool>());
}

TEST(SettingsPage, PageOpensOneTabAndBringsItBackAtTheAskedSection)
{
    Library b;
    // Opens the overlay first, so that the page command has something to close.
    b.command(R"({"cmd":"menu"})");
    b.command(R"({"cmd":"page","section":"permissions"})");
    EXPECT_FALSE(b.state->overlay);
    TabId settings = b.settings_tab();
    ASSERT_NE(settings, 0u);
    EXPECT_EQ(b.state->active, settings);
    auto const& tab = *find_tab(*b.state, settings);
    EXPECT_EQ(tab.url, SETTINGS_ADDRESS);
    EXPECT_EQ(tab.title, "Configuración");
    EXPECT_EQ(b.view_of(settings).options.html, interface_page("settings.html"));
    EXPECT_EQ(b.state->settings_section, "permissions");
    // The sequence number counts requests for a section: 1 after this first one and 2 after the
    // next.
    EXPECT_EQ(b.state->settings_section_seq, 1u);

    // A third tab takes the front, so the second page command has to bring the settings tab back
    // instead of merely finding it there.
    b.command(R"({"cmd":"new"})");
    TabId other = b.state->active;
    b.command(R"({"cmd":"page","section":"history"})");
    // Start tab, settings tab and new tab. A fourth would mean the settings page had been opened
    // twice.
    EXPECT_EQ(b.state->tabs.size(), 3u);
    EXPECT_EQ(b.state->active, settings);
    auto doc = b.settings_state();
    EXPECT_EQ(doc["section"], "history");
    EXPECT_EQ(doc["section_seq"], 2);
    EXPECT_TRUE(b.view_of(settings).visible);
    EXPECT_FALSE(b.view_of(other).visible);

    // A section that is not a string falls back to general instead of keeping the previous one.
    b.command(R"({"cmd":"page","section":7})");
    EXPECT_EQ(b.state->settings_section, "general");
}

namespace {

std::string many_bookmarks(int n)
{
    std::string file = "[";
    for (int i = 0; i < n; ++i)
        file += std::string(i ? "," : "") + R"({"title":"Marcador )" + std::to_string(i) + R"(","url":"https://m)" +
                std::to_string(i) + R"(.test/","folder":"Barra"})";
    return file + "]";
}

// The rows the settings page was last answered with, read from its view.
json last_rows(FakeWebView const& view)
{
    // Searches from the newest script back, since other scripts may follow an answer. The prefix
    // is 14 characters long and the call ends in one parenthesis, hence length minus 15. The
    // argument is a string literal that holds JSON, so it is parsed twice: once to unescape it and
    // once to read it.
    for (auto it = view.scripts.rbegin(); it != view.scripts.rend(); ++it)
        if (it->rfind("window.__rows(", 0) == 0)
            return json::parse(json::parse(it->substr(14, it->size() - 15)).get<std::string>());
    // Null means that no answer was sent, which differs from an answer whose rows are empty.
    return nullptr;
}

}  // namespace

TEST(SettingsPage, APushCarriesEachListsLengthAndVersionNeverTheList)
{
    Library b(many_bookmarks(100000));
    // A thousand titles of 5000 characters come to about 5 MB, so even one of them in the push
    // would break the 2000-byte limit below.
    for (int i = 0; i < 1000; ++i)
        b.state->history.push_back({"https://h" + std::to_string(i) + ".test/", std::string(5000, 'x'), 1});
    set_permission(*b.state, "a.test", "camera", "allow");
    b.command(R"({"cmd":"page","section":"bookmarks"})");
    TabId settings = b.settings_tab();
    // Sent with the settings tab's id, so it counts as that page reporting ready and not the
    // chrome page.
    b.raise(ChromeCommand{R"({"cmd":"ready"})", settings});
    auto const text = b.view_of(settings).last_state();
    EXPECT_LT(text.size(), 2000u) << "a list travelled with the push";
    auto doc = json::parse(text);
    // The lists are absent altogether, not sent empty; their lengths travel under lists.
    for (auto const* key : {"bookmarks", "history", "perms"})
        EXPECT_FALSE(doc.contains(key)) << key;
    EXPECT_EQ(doc["lists"]["bookmarks"]["count"], 100000);
    EXPECT_EQ(doc["lists"]["history"]["count"], 1000);
    EXPECT_EQ(doc["lists"]["perms"]["count"], 1);

    // Every change moves the list's version on; other pushes leave it.
    auto version = [&](char const* list) { return b.settings_state()["lists"][list]["version"].get<std::uint64_t>(); };
    // Taken before any change, as the checks below compare against these numbers.
    auto const bookmarks = version("bookmarks");
    auto const history = version("history");
    // A title change causes no new bookmarks version, so a page can keep the rows it already has.
    b.raise(TabTitleChanged{1, "Otro título"});
    EXPECT_EQ(version("bookmarks"), bookmarks);
    // The test asks for a larger version, not for exactly one more.
    b.raise(ChromeCommand{R"({"cmd":"delbm","url":"https://m5.test/"})", settings});
    EXPECT_GT(version("bookmarks"), bookmarks);
    EXPECT_EQ(b.settings_state()["lists"]["bookmarks"]["count"], 99999);
    b.raise(ChromeCommand{R"({"cmd":"delhist","url":"https://h3.test/"})", settings});
    EXPECT_GT(version("history"), history);
    // Read just before the permission changes, so that the earlier commands cannot account for the
    // difference.
    auto const perms = version("perms");
    b.raise(ChromeCommand{R"({"cmd":"setperm","host":"a.test","kind":"camera","value":"ask"})", settings});
    EXPECT_GT(version("perms"), perms);
}

TEST(SettingsPage, RowsAnswerWithTheSliceAsked)
{
    Library b(many_bookmarks(1000));
    // An empty title has to reach the page empty, as the first slice below shows, and not replaced
    // by the address.
    b.state->bookmarks[2].title = "";
    for (int i = 0; i < 1000; ++i)
        b.state->history.push_back({"https://h" + std::to_string(i) + ".test/", "Visita " + std::to_string(i), 1});
    // This title and the next differ in case and accent, yet both have to match the same query.
    b.state->history[950].title = "El Río de la Plata";
    b.state->history[10].title = "RIO arriba";
    // In UTF-8 the ñ takes two bytes, so this title is 2002 bytes long.
    b.state->history[20].title = std::string(2000, 'a') + "ñ";
    // Here the cut falls next to a two-byte character: the b is dropped and the ñ before it stays
    // whole.
    b.state->history[30].title = std::string(299, 'a') + "ñb";
    set_permission(*b.state, "a.test", "camera", "allow");
    set_permission(*b.state, "a.test", "microphone", "block");
    set_permission(*b.state, "b.test", "geolocation", "allow");
    b.command(R"({"cmd":"page","section":"bookmarks"})");
    TabId settings = b.settings_tab();
    auto& view = b.view_of(settings);
    // Sends the command as the settings page and reads the newest answer. A command that gets no
    // answer would return the previous one, so the refusals at the end count scripts instead.
    auto rows = [&](std::string const& command) {
        b.raise(ChromeCommand{command, settings});
        return last_rows(view);
    };

    // Asks for two rows from index 1 and gets entries 1 and 2. The count in the answer is the
    // length of the whole list, 1000, not the number of rows sent.
    auto a = rows(R"({"cmd":"rows","list":"bookmarks","first":1,"count":2})");
    EXPECT_EQ(a, json::parse(R"({"count":1000,"first":1,"list":"bookmarks","q":"","rows":[
        {"folder":"Barra","title":"Marcador 1","url":"https://m1.test/"},
        {"folder":"Barra","title":"","url":"https://m2.test/"}],"version":)" +
                             std::to_string(b.state->bookmarks_version) + "}"));
    // A request larger than the limit is cut to the limit, not refused.
    EXPECT_EQ(rows(R"({"cmd":"rows","list":"bookmarks","first":0,"count":100000})")["rows"].size(),
              MAX_ROWS_PER_ANSWER);
    // Starting past the end gives an empty list of rows, not an error and not null.
    EXPECT_EQ(rows(R"({"cmd":"rows","list":"bookmarks","first":5000,"count":10})")["rows"], json::array());

    // History search: every visit kept, case and accents aside, on title and address.
    struct Case {
        char const* q;
        std::vector<std::string> urls;
    } const cases[] = {
        {"rio", {"https://h10.test/", "https://h950.test/"}},
        {"RÍO", {"https://h10.test/", "https://h950.test/"}},
        {"h999.test", {"https://h999.test/"}},
        {"nada así", {}},
    };
    for (auto const& c : cases) {
        // Built as an object and dumped, so that quotes and accents in the query are encoded
        // properly.
        auto answer = rows(json{{"cmd", "rows"}, {"list", "history"}, {"first", 0}, {"count", 50}, {"q", c.q}}.dump());
        std::vector<std::string> urls;
        for (auto const& r : answer["rows"])
            urls.push_back(r["url"]);
        EXPECT_EQ(urls, c.urls) << c.q;
        // With a query, count is the number of matches and not the length of the history.
        EXPECT_EQ(answer["count"], c.urls.size()) << c.q;
        // The query comes back as typed, accents and capitals included, although the matching
        // ignores them.
        EXPECT_EQ(answer["q"], c.q);
    }
    // Long titles are cut, never inside a character; the store keeps them whole.
    auto h = rows(R"({"cmd":"rows","list":"history","first":20,"count":11})")["rows"];
    // Asking for 11 rows from 20 covers entries 20 to 30, so index 0 is the very long title and
    // index 10 the one that ends in ñb.
    EXPECT_EQ(h[0]["title"], std::string(HISTORY_TITLE_SENT, 'a'));
    EXPECT_EQ(h[10]["title"], std::string(299, 'a') + "ñ");
    EXPECT_EQ(b.state->history[20].title.size(), 2002u);

    // Permissions are stored by host but sent as one flat list. Its three rows are a.test camera,
    // a.test microphone and b.test geolocation; starting at 1 skips the first, and the five asked
    // for shrink to the two left.
    EXPECT_EQ(rows(R"({"cmd":"rows","list":"perms","first":1,"count":5})"),
              json::parse(R"({"count":3,"first":1,"list":"perms","q":"","rows":[
                  {"host":"a.test","kind":"microphone","value":"block"},
                  {"host":"b.test","kind":"geolocation","value":"allow"}],"version":)" +
                          std::to_string(b.state->permissions->version) + "}"));

    // Only the settings page asks, and only its view hears the answer.
    auto const scripts = view.scripts.size();
    b.command(R"({"cmd":"rows","list":"bookmarks","first":0,"count":5})");
    b.raise(ChromeCommand{R"({"cmd":"rows","list":"otra","first":0,"count":5})", settings});
    EXPECT_EQ(view.scripts.size(), scripts);
}

TEST(SettingsPage, TheTabIsTitledAfterTheSectionShown)
{
    Library b;
    b.command(R"({"cmd":"page","section":"general"})");
    TabId settings = b.settings_tab();
    // A section outside the known names, here one with markup in it, is titled General, so its
    // text does not reach the tab.
    struct Case {
        char const* section;
        char const* title;
    } const cases[] = {
        {"history", "Historial"},     {"bookmarks", "Marcadores"}, {"permissions", "Permisos"},
        {"privacy", "Privacidad"},    {"downloads", "Descargas"},  {"general", "General"},  {"<b>otra</b>", "General"},
    };
    for (auto const& c : cases) {
        b.raise(ChromeCommand{json{{"cmd", "section"}, {"section", c.section}}.dump(), settings});
        EXPECT_EQ(find_tab(*b.state, settings)->title, c.title) << c.section;
        // The settings tab is the active one, so the window title has to follow its new name.
        EXPECT_EQ(b.window().title, std::string(c.title) + " - Sorvel");
    }
    // Asked from the menu, the open tab is renamed in the same push.
    b.command(R"({"cmd":"new"})");
    b.command(R"({"cmd":"page","section":"history"})");
    EXPECT_EQ(b.window().title, "Historial - Sorvel");
    // The chrome page has no section.
    b.command(R"({"cmd":"section","section":"privacy"})");
    EXPECT_EQ(find_tab(*b.state, settings)->title, "Historial");
}

TEST(SettingsPage, RestoreAndHomeCommands)
{
    Library b;
    // Set to false first, so that the next command, which has no value, shows that a missing value
    // counts as true.
    b.command(R"({"cmd":"setrestore","value":false})");
    EXPECT_FALSE(b.state->settings.restore_session);
    b.command(R"({"cmd":"setrestore"})");
    EXPECT_TRUE(b.state->settings.restore_session);

    // An address without a scheme gets https in front and is otherwise kept as typed.
    b.command(R"({"cmd":"sethome","value":"ejemplo.test"})");
    EXPECT_EQ(b.state->settings.home, "https://ejemplo.test");
    EXPECT_EQ(b.chrome_state()["toast"], "Página de inicio guardada");
    // Spaces, an empty string and a number all put the default home back instead of being stored
    // or ignored.
    for (auto const* blank : {R"("   ")", R"("")", "3"}) {
        b.command(std::string(R"({"cmd":"sethome","value":)") + blank + "}");
        EXPECT_EQ(b.state->settings.home, DEFAULT_HOME) << blank;
    }
    EXPECT_NE(b.read_store("settings.json")->find(DEFAULT_HOME), std::string::npos);
}

// ---------------------------------------------------------------------------
// Saves that fail, and store files changed behind the program's back

TEST(BookmarkSaves, AFailedSaveIsToldOnceKeepsTheBookmarkAndIsTriedAgain)
{
    Library b;
    // Stars an address and returns the message from the push that follows, which is null when
    // there is nothing to tell.
    auto const star = [&](std::string const& url) {
        b.show(url, "");
        b.command(R"({"cmd":"star"})");
        return b.chrome_state()["toast"];
    };
    // A folder in the file's place makes the save fail without relying on file permissions.
    std::filesystem::create_directory(b.data_dir() / "bookmarks.json");
    EXPECT_EQ(star("https://a.test/"),
              "No se pudieron guardar los marcadores: hay una carpeta con el nombre del archivo");
    // A failed save does not undo the change: the bookmark stays in the model and the star stays
    // filled.
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://a.test/"}));
    EXPECT_TRUE(b.chrome_state()["starred"].get<bool>());
    // Still failing: the retry says nothing more.
    EXPECT_EQ(star("https://b.test/"), nullptr);
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://a.test/", "https://b.test/"}));

    // Once the way is clear the next save writes the whole list, silently.
    std::filesystem::remove(b.data_dir() / "bookmarks.json");
    EXPECT_EQ(star("https://c.test/"), nullptr);
    // All three are written, including the two whose own saves failed.
    EXPECT_EQ(b.stored_bookmarks().size(), 3u);
    // A failure after that success is told again.
    std::filesystem::remove(b.data_dir() / "bookmarks.json");
    std::filesystem::create_directory(b.data_dir() / "bookmarks.json");
    // c.test is already starred, so this command removes it. The removal stays in the model
    // although its save fails, which leaves a and b.
    EXPECT_EQ(star("https://c.test/"),
              "No se pudieron guardar los marcadores: hay una carpeta con el nombre del archivo");
    EXPECT_EQ(b.urls(), (std::vector<std::string>{"https://a.test/", "https://b.test/"}));
}

namespace {

// The data folder on a tmpfs of its own, so that it can be filled.
struct SmallDataFolder : AppFixture {
    // start() runs just when this is true, so a test has to check it before it touches state.
    bool mounted = false;
    SmallDataFolder()
    {
        // The folder has to exist before something can be mounted on it.
        std::filesystem::create_directories(data_dir());
        // Mounting needs privileges that many test machines lack, so failure is recorded and not
        // treated as an error. The 256k limit keeps the filling quick.
        mounted = ::mount("tmpfs", data_dir().c_str(), "tmpfs", 0, "size=256k") == 0;
        if (mounted)
            start();
    }
    ~SmallDataFolder()
    {
        // The program is torn down before its folder is unmounted. The lazy unmount then detaches
        // the folder even if something still holds it open.
        state.reset();
        if (mounted)
            ::umount2(data_dir().c_str(), MNT_DETACH);
    }
    // Fills the folder up to its last byte.
    void fill()
    {
        std::ofstream out(data_dir() / "relleno", std::ios::binary);
        // Each block is flushed at once, so a full disk puts the stream in a failed state and the
        // next write ends the loop.
        std::string const block(4096, 'x');
        while (out.write(block.data(), block.size()))
            out.flush();
    }
};

}  // namespace

TEST(BookmarkSaves, AFullDiskIsToldAndTheBookmarkStaysInTheModel)
{
    SmallDataFolder f;
    // Without the mount the program was never started, and filling the real data folder would fill
    // the machine's disk.
    if (!f.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    f.fill();
    auto& tab = *active_tab(*f.state);
    tab.url = "https://a.test/";
    f.command(R"({"cmd":"star"})");
    auto toast = json::parse(f.chrome().last_state())["toast"];
    ASSERT_TRUE(toast.is_string());
    // Looks for the reason inside the message, so other text may stand around it.
    EXPECT_NE(toast.get<std::string>().find("No se pudieron guardar los marcadores: no queda espacio en el disco"),
              std::string::npos)
        << toast;
    ASSERT_EQ(f.state->bookmarks.size(), 1u);
    EXPECT_EQ(f.state->bookmarks[0].url, "https://a.test/");
    // The failed save leaves no partial file under the store's name.
    EXPECT_EQ(f.read_store("bookmarks.json"), std::nullopt);

    // Room again: the next save writes what the model holds.
    std::filesystem::remove(f.data_dir() / "relleno");
    tab.url = "https://b.test/";
    f.command(R"({"cmd":"star"})");
    EXPECT_EQ(json::parse(f.chrome().last_state())["toast"], nullptr);
    // Two entries: b.test from this command and a.test, which the full disk had kept out.
    EXPECT_EQ(json::parse(f.read_store("bookmarks.json").value_or("null")).size(), 2u);
}

TEST(BookmarkSaves, ABackupPutBackWhileRunningIsKeptBeforeTheNextSave)
{
    Library b(R"([{"title":"uno","url":"https://u.test/","folder":""}])");
    // Holds one entry more than the program loaded, so the two lists can be told apart afterwards.
    std::string const backup = R"([{"title":"uno","url":"https://u.test/","folder":""},)"
                               R"({"title":"dos","url":"https://d.test/","folder":""}])";
    // Written under another name and renamed into place, so the store is swapped for a different
    // file while the program runs.
    b.write_store("restaurado", backup);
    std::filesystem::rename(b.data_dir() / "restaurado", b.data_dir() / "bookmarks.json");

    b.show("https://t.test/", "T");
    // Starring triggers a save. It has to notice the swapped file and keep a copy of it before
    // writing the program's own list.
    b.command(R"({"cmd":"star"})");
    auto toast = b.chrome_state()["toast"];
    ASSERT_TRUE(toast.is_string()) << toast;
    std::string const said = toast;
    // The test fixes just the beginning of the copy's name and takes the rest from the message.
    auto const at = said.find("bookmarks.json.changed-");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.substr(0, at), "bookmarks.json se cambió fuera de Sorvel; se guardó una copia como ");
    // The name runs to the end of the message, so anything added after it would break this lookup.
    EXPECT_EQ(b.read_store(said.substr(at)), backup);
    EXPECT_EQ(b.stored_bookmarks().size(), 2u);  // the program's own list: uno and T
}
