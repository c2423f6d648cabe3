// The settings page on the real engine: state documents go in through
// window.__state, the DOM and the posted commands are read back.
#include "engine/settings_page.h"

#include "chrome/pages.h"
#include "chrome/snapshot.h"
#include "core/app_state.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using nlohmann::json;

namespace {

// SetUp() has waited for the page's ready command but pushed nothing, so the title, the navigation
// and the headings, "Marcadores (0)" included, are read as they stand without any state document.
// The state pushed afterwards is there for the icon check.
TEST_F(SettingsPageTest, NavigationListsTheSixSections)
{
    EXPECT_EQ(page("document.title"), "Configuración");
    EXPECT_EQ(page("[...document.querySelectorAll('#nav button')].map(b => [b.dataset.section, b.textContent.trim(),"
                   " b.querySelector('use').getAttribute('href')])"),
              json::parse(R"([["general","General","#i-sliders"],["bookmarks","Marcadores","#i-bookmark"],
                              ["history","Historial","#i-history"],["permissions","Permisos","#i-key"],
                              ["privacy","Privacidad","#i-shield"],["downloads","Descargas","#i-download"]])"));
    EXPECT_EQ(page("[...document.querySelectorAll('h1')].map(h => h.textContent)"),
              json::parse(R"j(["General","Marcadores (0)","Historial","Permisos de los sitios","Privacidad","Descargas"])j"));
    // The sprite was substituted: every icon the page draws, also in rows
    // built from the state, names one of its symbols.
    AppState state;
    // One bookmark, one browser, one visit and one permission build three rows and one import
    // button, which adds four icons to the ten of the markup and gives the 14 expected at the end.
    state.bookmarks = {{"Uno", "https://uno.test/", ""}};
    state.browsers = {"Chrome"};
    state.history = {{"https://dos.test/", "Dos", 1760000000}};
    state.permissions->map = {{"uno.test", {{"camera", "allow"}}}};
    // push() raises the section seq when it gets a section name, so the page really moves to each
    // of the three in turn, and the rows it asks for there are served before the next push.
    for (auto const* section : {"bookmarks", "history", "permissions"})
        push(state, section);
    // An icon's href, such as "#i-key", also works as a selector. A missing symbol gives null,
    // which is no instance of SVGSymbolElement, so the result lists each broken href and a failure
    // names it.
    EXPECT_EQ(page("[...document.querySelectorAll('use')].filter(u => !(document.querySelector(u.getAttribute('href'))"
                   " instanceof SVGSymbolElement)).map(u => u.getAttribute('href'))"),
              json::array());
    // Ten in the markup, one on each built button or row.
    EXPECT_EQ(page("document.querySelectorAll('use').length"), 14);
}

// Pushes the raw document instead of an AppState, because the test must hold section_seq still
// between pushes. The page obeys `section` only when the seq is one it has not seen.
TEST_F(SettingsPageTest, ANewSectionSeqSwitchesTheSameSeqKeepsTheUsersChoice)
{
    auto doc = settings_document();
    doc["section"] = "history";
    doc["section_seq"] = 0;  // the page has seen no seq yet: the first push always obeys
    push(doc);
    EXPECT_EQ(visible_sections(), json::array({"history"}));
    EXPECT_EQ(page("[...document.querySelectorAll('#nav .on')].map(b => b.dataset.section)"), json::array({"history"}));
    EXPECT_EQ(page("[...document.querySelectorAll('section.on')].map(s => s.id)"), json::array({"history"}));

    // A section chosen here is shown at once; the program only hears of it, to name the tab.
    EXPECT_EQ(command_of("document.querySelector('[data-section=privacy]').click()"),
              json::parse(R"({"cmd":"section","section":"privacy"})"));
    // No push has answered the click, so the switch is the page's own work.
    EXPECT_EQ(visible_sections(), json::array({"privacy"}));

    // The toast after clearing cookies comes with the seq already seen.
    doc["toast"] = "Cookies y caché borrados";
    // The document still says "history" with seq 0, so this push would undo the user's choice of
    // "privacy" if the page looked at the section alone.
    push(doc);
    EXPECT_EQ(visible_sections(), json::array({"privacy"}));
    // Bare names such as `toast`, here and in the tests below, are looked up in the page's global
    // scope, where its elements can be reached by id.
    EXPECT_EQ(page("[toast.hidden, toast.textContent]"), json::parse(R"([false,"Cookies y caché borrados"])"));
    doc["toast"] = nullptr;
    push(doc);
    // A null toast means that there is nothing new to show; it is no order to hide the one on
    // screen.
    EXPECT_EQ(page("toast.hidden"), false) << "a push without a toast hid it early";

    // The seq goes from 0 to 1, so the program's section now wins over the one the user chose.
    doc["section"] = "permissions";
    doc["section_seq"] = 1;
    push(doc);
    EXPECT_EQ(visible_sections(), json::array({"permissions"}));
    EXPECT_EQ(page("[...document.querySelectorAll('#nav .on')].map(b => b.dataset.section)"),
              json::array({"permissions"}));

    // The seq has to rise again, from 1 to 2: with the old one the page would stay on
    // "permissions" whatever the section says.
    doc["section"] = "";
    doc["section_seq"] = 2;
    push(doc);
    EXPECT_EQ(visible_sections(), json::array({"general"}));
}

TEST_F(SettingsPageTest, GeneralAndPrivacyControlsFollowTheStateAndSendTheirCommands)
{
    auto doc = settings_document();
    // Replaces the whole settings object. Home, restore and tracking differ from what
    // settings_document() gives, so a control that ignored the push would be noticed.
    doc["settings"] = {{"home", "https://casa.test/"}, {"restore_session", false}, {"show_bookmarks_bar", true},
                       {"tracking", "strict"}};
    push(doc);
    EXPECT_EQ(page("[restore.checked, bar.checked, home.value, tracking.value]"),
              json::parse(R"([false,true,"https://casa.test/","strict"])"));
    EXPECT_EQ(page("[...tracking.options].map(o => [o.value, o.textContent])"),
              json::parse(R"([["balanced","Estándar"],["strict","Estricta"],["off","Desactivada"]])"));

    // What the user is typing in the home field survives a push.
    run("home.focus(); home.value = 'mi página'");
    // This address differs from the one shown before and from the typed text, so the check below
    // can tell whether the push overwrote the field.
    doc["settings"]["home"] = "https://otra.test/";
    push(doc);
    EXPECT_EQ(page("home.value"), "mi página");

    // The cases run in order on one page and lean on the steps above: restore was pushed as false,
    // so a click sends true; the bar was true, so it sends false; and savehome sends the text that
    // survived the push. Setting a select's value from a script fires no event, hence the change
    // event sent by hand.
    struct Case {
        char const* action;
        char const* command;
    } const cases[] = {
        {"restore.click()", R"({"cmd":"setrestore","value":true})"},
        {"bar.click()", R"({"cmd":"setbar","value":false})"},
        {"savehome.click()", R"({"cmd":"sethome","value":"mi página"})"},
        {"tracking.value = 'off'; tracking.dispatchEvent(new Event('change'))",
         R"({"cmd":"settracking","value":"off"})"},
        {"clearall.click()", R"({"cmd":"clearsite"})"},
    };
    // command_of() empties the log first and expects exactly one message, so an action that posts
    // twice fails too. Both sides are parsed JSON, which makes the order of the keys irrelevant.
    for (auto const& c : cases)
        EXPECT_EQ(command_of(c.action), json::parse(c.command)) << c.action;
    EXPECT_EQ(page("[savehome.textContent.trim(), clearall.textContent.trim()]"),
              json::parse(R"(["Guardar","Borrar cookies y caché"])"));
}

TEST_F(SettingsPageTest, BookmarkListImportButtonsAndTheirCommands)
{
    AppState state;
    // Covers the three shapes of a row: a title alone, a title with a folder, and no title. The
    // folder gets an element of its own only where there is one, as the expected child lists show.
    state.bookmarks = {{"Uno", "https://uno.test/", ""}, {"Dos", "https://dos.test/", "Barra/Trabajo"},
                       {"", "https://sin-titulo.test/", ""}};
    state.browsers = {"Chrome", "Firefox"};
    push(state, "bookmarks");
    // A piece of script rather than a result: each check appends its own call to it, so the rows
    // are looked up afresh every time.
    std::string const rows = "[...bmlist.querySelectorAll('.row')]";
    EXPECT_EQ(page("[bmhead.textContent, count.textContent]"), json::parse(R"j(["Marcadores (3)","3"])j"));
    // A bookmark without a title shows its address.
    EXPECT_EQ(page(rows + ".map(r => [...r.querySelector('.txt').children].map(s => s.textContent))"),
              json::parse(R"([["Uno"],["Dos","Barra/Trabajo"],["https://sin-titulo.test/"]])"));
    EXPECT_EQ(page(rows + ".map(r => r.querySelector('.del').title)"), json::parse(R"(["Quitar","Quitar","Quitar"])"));
    EXPECT_EQ(page("[...document.querySelectorAll('#bookmarks .buttons button')].map(b => b.textContent.trim())"),
              json::parse(R"(["Importar de Chrome","Importar de Firefox","Archivo HTML…"])"));
    EXPECT_EQ(page("impnote.hidden"), true);

    // Index 1 is the second browser of the state. The command carries its bare name, not the label
    // "Importar de Firefox".
    EXPECT_EQ(command_of("document.querySelectorAll('#imports button')[1].click()"),
              json::parse(R"({"cmd":"import","name":"Firefox"})"));
    EXPECT_EQ(command_of("impfile.click()"), json::parse(R"({"cmd":"importfile"})"));
    EXPECT_EQ(command_of("bmlist.querySelectorAll('.row')[1].querySelector('.txt').click()"),
              json::parse(R"({"cmd":"open","url":"https://dos.test/"})"));
    // Entries are named to the program by address, not by position. Nothing here answers the
    // command, so the list still has three rows for the checks below.
    EXPECT_EQ(command_of("bmlist.querySelectorAll('.row')[2].querySelector('.del').click()"),
              json::parse(R"({"cmd":"delbm","url":"https://sin-titulo.test/"})"));

    // A push that leaves the list as it was asks for nothing and leaves the rows in place.
    run("bmlist.firstChild.__mark = 1");
    // serve() adds one to rows_requests for each request it answers, so an unchanged count after
    // the push proves that the page asked for none. Only the browsers change here;
    // bookmarks_version stays as it was.
    auto const asked = rows_requests;
    state.browsers.clear();
    push(state);
    EXPECT_EQ(rows_requests, asked);
    // The mark is a property set on the element itself, so it is found again only if the page kept
    // that very element instead of building an equal one.
    EXPECT_EQ(page("[bmhead.textContent, bmlist.children.length, bmlist.firstChild.__mark === 1]"),
              json::parse(R"j(["Marcadores (3)",3,true])j"));
    // An empty browser list shows the export note and still offers the file import.
    EXPECT_EQ(page("[impnote.hidden, impnote.textContent]"),
              json::array({false, "No se detectaron otros navegadores. Exporta tus marcadores a HTML e impórtalos "
                                  "con el botón de abajo."}));
    EXPECT_EQ(page("[...document.querySelectorAll('#bookmarks .buttons button')].map(b => b.textContent.trim())"),
              json::parse(R"(["Archivo HTML…"])"));
}

// 50 000 bookmarks: the page holds the rows in view and a few more, the box
// is as high as the whole list, and scrolling brings the rows of that place.
TEST_F(SettingsPageTest, ALongBookmarkListHoldsOnlyTheRowsInView)
{
    AppState state;
    // The number is in both the title and the address, so a row read back from the page tells
    // which place of the list it came from.
    for (int i = 0; i < 50000; ++i)
        state.bookmarks.push_back({"Marcador " + std::to_string(i), "https://m" + std::to_string(i) + ".test/", ""});
    push(state, "bookmarks");
    // Keeps the rows that overlap the window's height and leaves out the spare ones above and
    // below. The result is in document order, so its front is the topmost row only while the page
    // keeps its children in list order.
    std::string const shown = "[...bmlist.children].filter(r => { const b = r.getBoundingClientRect();"
                              " return b.bottom > 0 && b.top < innerHeight; })"
                              ".map(r => r.querySelector('.txt span').textContent)";
    auto in_view = [&] { return page(shown); };
    EXPECT_EQ(page("bmhead.textContent"), "Marcadores (50000)");
    // Every row is 48 pixels high, so the box must measure 2,400,000 pixels though only a few rows
    // exist. The scroll positions below are worked out from the same height.
    EXPECT_EQ(page("bmlist.offsetHeight"), 50000 * 48);
    // The view is 700 high, which at most 16 rows of 48 can overlap; the limit of 40 leaves room
    // for the spare rows and still catches a list that is built whole.
    EXPECT_LE(page("bmlist.children.length").get<int>(), 40);
    ASSERT_FALSE(in_view().empty());
    EXPECT_EQ(in_view().front(), "Marcador 0");

    struct Case {
        int row;  // scrolled so that this row is at the top of the list's view
    } const cases[] = {{25000}, {49990}, {120}, {0}};
    // The jumps go forward, close to the end and back again, each too far for the rows already
    // held to be of use.
    for (auto const& c : cases) {
        // The list starts below other content of the scrolled element, so its own offset comes
        // first: row 25000 lies 1,200,000 pixels below bmlist.offsetTop.
        run("main.scrollTop = bmlist.offsetTop + " + std::to_string(c.row * 48));
        // The page asks for the rows of the new place only after the scroll. Without an answer
        // from here it would have nothing to show there.
        serve(state);
        // Read once, so that the checks below see the same rows. The last one takes the number
        // after "Marcador ", nine characters, as its start and counts up from it.
        auto rows = in_view();
        ASSERT_FALSE(rows.empty()) << c.row;
        // The browser stops scrolling at the end of the content, so row 49990 cannot reach the
        // top. With 15 rows in view, for example, the first is 50000 - 15 = 49985; for the other
        // cases the minimum is the row itself.
        EXPECT_EQ(rows.front(), "Marcador " + std::to_string(std::min(c.row, 50000 - int(rows.size())))) << c.row;
        EXPECT_LE(page("bmlist.children.length").get<int>(), 40) << c.row;
        // The rows follow each other with no gap, each sending its own address.
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], "Marcador " + std::to_string(std::stoi(rows[0].get<std::string>().substr(9)) + i));
    }

    // A delete: the program removes it and pushes; the page asks again and the row is gone.
    run("main.scrollTop = bmlist.offsetTop + 300 * 48");
    serve(state);
    // Finds the row through the entry it carries, because spare rows above the view make its
    // position unknown. The row must already be built, which is why the scroll and serve() come
    // first: otherwise findIndex gives -1 and the script fails.
    auto const target = "bmlist.children[[...bmlist.children].findIndex(r => r.entry.url === 'https://m301.test/')]";
    EXPECT_EQ(command_of(std::string(target) + ".querySelector('.del').click()"),
              json::parse(R"({"cmd":"delbm","url":"https://m301.test/"})"));
    std::erase_if(state.bookmarks, [](Bookmark const& b) { return b.url == "https://m301.test/"; });
    // The page tells by the version whether its rows are out of date. Without the new number it
    // would take the list as unchanged and ask for nothing.
    ++state.bookmarks_version;
    push(state);
    EXPECT_EQ(page("bmhead.textContent"), "Marcadores (49999)");
    auto rows = in_view();
    ASSERT_GE(rows.size(), 3u);
    // The scroll position outlived the push: 300 is still on top, and 302 has moved up into the
    // place of the deleted 301.
    EXPECT_EQ(rows[0], "Marcador 300");
    EXPECT_EQ(rows[1], "Marcador 302");
    EXPECT_EQ(page("bmlist.offsetHeight"), 49999 * 48);
}

// The search is the program's: over every visit kept, case and accents aside.
TEST_F(SettingsPageTest, HistorySearchCoversEveryVisitAndIgnoresAccents)
{
    AppState state;
    // In seconds, as the page's date is made from it times 1000. Visits lie 60 seconds apart,
    // newest first, which is the order the list shows.
    std::uint64_t const now = 1760000000;
    for (int i = 0; i < 1000; ++i) {
        // Matches 7, 107 and so on up to 907: ten titles for the "receta" search, few enough for
        // all of them to be on the page at once.
        std::string title = i % 100 == 7 ? "Una receta de pan " + std::to_string(i) : "Página " + std::to_string(i);
        state.history.push_back({"https://sitio" + std::to_string(i) + ".test/pagina", title, now - i * 60});
    }
    state.history[1].title = "Noticias del Día";
    state.history[2].title = "";
    // Entry 950 is far outside the rows the page holds at first, so "rio" finds it only if the
    // search goes through the whole history.
    state.history[950].title = "Paseo por el Río";
    state.history[3].title = std::string(5000, 'x');
    push(state, "history");

    std::string const rows = "[...hlist.querySelectorAll('.row')]";
    auto titles = [&] {
        // Sorted by position on screen, so the comparison does not depend on the order in which
        // the page keeps its elements.
        return page(rows + ".sort((a, b) => a.offsetTop - b.offsetTop).map(r => r.querySelector('.txt span').textContent)");
    };
    // Types the query as a user would: setting the value fires no event, so the input event is
    // sent by hand. Dumping the query as JSON turns it into a quoted script string.
    auto search = [&](std::string const& query) {
        run("hq.value = " + json(query).dump() + "; hq.dispatchEvent(new Event('input'))");
        // The page's request carries the query, and serve() passes it to build_rows_answer(), so
        // the matching under test is the program's code.
        serve(state);
        return titles();
    };
    EXPECT_EQ(page("hq.placeholder"), "Buscar en el historial");
    EXPECT_EQ(page("hlist.offsetHeight"), 1000 * 48);
    EXPECT_LE(page(rows + ".length").get<int>(), 40);
    // Title (or the address), then the address muted, then the visit time in the page's locale, then "Quitar".
    EXPECT_EQ(page(rows + ".slice(0, 3).map(r => [...r.children].map(c => c.textContent || c.title))"),
              page("[0, 1, 2].map(i => { const u = 'https://sitio' + i + '.test/pagina';"
                   " return [(['Página 0', 'Noticias del Día', u][i]) + u,"
                   " new Date((" + std::to_string(now) + " - i * 60) * 1000).toLocaleString(), 'Quitar']; })"));
    // A long title arrives cut.
    EXPECT_EQ(page(rows + "[3].querySelector('.txt span').textContent.length"), HISTORY_TITLE_SENT);

    // The queries try capitals against small letters, plain letters against accented ones, an
    // address instead of a title, and no match. "SITIO12.TEST" has a single hit, since
    // "sitio112.test" does not contain it.
    struct Case {
        char const* query;
        json titles;
    } const cases[] = {
        {"RECETA", json::parse(R"(["Una receta de pan 7","Una receta de pan 107","Una receta de pan 207",
                                   "Una receta de pan 307","Una receta de pan 407","Una receta de pan 507",
                                   "Una receta de pan 607","Una receta de pan 707","Una receta de pan 807",
                                   "Una receta de pan 907"])")},
        {"rio", json::array({"Paseo por el Río"})},
        {"DIA", json::array({"Noticias del Día"})},
        {"SITIO12.TEST", json::array({"Página 12"})},
        {"nada de eso", json::array()},
    };
    for (auto const& c : cases)
        EXPECT_EQ(search(c.query), c.titles) << c.query;

    // The query survives a push that brings a new visit.
    search("receta");
    // Goes to the front because the list is newest first. It matches the query still in the field,
    // so the ten earlier hits become eleven.
    state.history.insert(state.history.begin(), HistoryEntry{"https://nueva.test/", "Otra receta", now + 60});
    ++state.history_version;
    push(state);
    EXPECT_EQ(titles().front(), "Otra receta");
    EXPECT_EQ(titles().size(), 11u);

    // Row 0 is the new visit, so row 1 is "Una receta de pan 7" with the address of entry 7.
    EXPECT_EQ(command_of("hlist.querySelectorAll('.row')[1].querySelector('.txt').click()"),
              json::parse(R"({"cmd":"open","url":"https://sitio7.test/pagina"})"));
    EXPECT_EQ(command_of("hlist.querySelectorAll('.row')[0].querySelector('.del').click()"),
              json::parse(R"({"cmd":"delhist","url":"https://nueva.test/"})"));
    EXPECT_EQ(page("hclear.textContent.trim()"), "Borrar todo el historial");
    EXPECT_EQ(command_of("hclear.click()"), json::parse(R"({"cmd":"clearhistory"})"));
}

TEST_F(SettingsPageTest, PermissionsTableLabelsEveryKindAndShowsUnknownOnesRaw)
{
    AppState state;
    push(state, "permissions");
    EXPECT_EQ(page("[permempty.hidden, permtable.hidden, permempty.textContent]"),
              json::array({false, true, "Todavía no hay permisos guardados. Cambia los de un sitio desde el candado "
                                        "de la barra de direcciones."}));
    EXPECT_EQ(page("document.querySelector('#permissions p').textContent"),
              "Aquí ves y cambias los permisos que has dado o bloqueado a cada sitio. "
              "\"Preguntar\" vuelve al comportamiento normal.");

    // The first host has the six kinds with a Spanish label, the second has kinds without one.
    // "constructor" is the awkward one: every script object inherits a member of that name, so a
    // careless label lookup would find a function instead of nothing.
    state.permissions->map = {
        {"a.test",
         {{"camera", "allow"}, {"clipboard", "block"}, {"geolocation", "allow"}, {"microphone", "block"},
          {"notifications", "allow"}, {"sensors", "block"}}},
        {"b.test", {{"constructor", "allow"}, {"usb", "block"}, {"zz", "ask"}}},
    };
    // The page has already had a push with the empty map, so the new content needs a new version.
    ++state.permissions->version;
    push(state);
    EXPECT_EQ(page("[permempty.hidden, permtable.hidden]"), json::parse("[true,false]"));
    EXPECT_EQ(page("[...permtable.querySelectorAll('th')].map(th => th.textContent)"),
              json::parse(R"(["Sitio","Permiso","Estado",""])"));
    EXPECT_EQ(page("[...permrows.rows].map(r => [r.cells[0].textContent, r.cells[1].textContent,"
                   " r.querySelector('select').value])"),
              json::parse(R"([["a.test","Cámara","allow"],["a.test","Portapapeles","block"],
                              ["a.test","Ubicación","allow"],["a.test","Micrófono","block"],
                              ["a.test","Notificaciones","allow"],["a.test","Sensores","block"],
                              ["b.test","constructor","allow"],["b.test","usb","block"],["b.test","zz","ask"]])"));
    EXPECT_EQ(page("[...permrows.querySelector('select').options].map(o => [o.value, o.textContent])"),
              json::parse(R"([["ask","Preguntar"],["allow","Permitir"],["block","Bloquear"]])"));

    // Row 7, counted from 0, is "usb": the six rows of a.test come first, then "constructor" as
    // row 6.
    EXPECT_EQ(command_of("const s = permrows.rows[7].querySelector('select'); s.value = 'allow';"
                         " s.dispatchEvent(new Event('change'))"),
              json::parse(R"({"host":"b.test","kind":"usb","cmd":"setperm","value":"allow"})"));
    // Removal has no command of its own; it is the setperm that puts the kind back to "ask".
    EXPECT_EQ(command_of("permrows.rows[0].querySelector('.del').click()"),
              json::parse(R"({"cmd":"setperm","host":"a.test","kind":"camera","value":"ask"})"));
}

// The push that answers a change rebuilds the table; a keyboard user's
// select must keep the focus for the next arrow key.
// Hosts and kinds are names from outside: those that mean something of their
// own to a script's objects are listed and removed like any other. The
// document is the one the program builds, delivered as the program does.
TEST_F(SettingsPageTest, HostsNamedLikeObjectMembersAreListedAndRemovable)
{
    AppState state;
    // Assigning to "__proto__" on a plain script object changes its prototype instead of adding a
    // key, and "constructor" is there by inheritance before anyone adds it. A table built
    // carelessly would lose the first and misread the second, both as host and as kind.
    state.permissions->map = {
        {"__proto__", {{"camera", "allow"}}},
        {"a.test", {{"microphone", "block"}}},
        {"constructor", {{"__proto__", "block"}, {"geolocation", "allow"}}},
    };
    push(state, "permissions");

    json const rows = json::parse(R"([["__proto__","Cámara","allow"],["a.test","Micrófono","block"],
                                      ["constructor","__proto__","block"],["constructor","Ubicación","allow"]])");
    EXPECT_EQ(page("[...permrows.rows].map(r => [r.cells[0].textContent, r.cells[1].textContent,"
                   " r.querySelector('select').value])"),
              rows);
    EXPECT_EQ(page("[permempty.hidden, permtable.hidden]"), json::parse("[true,false]"));
    // No push answers these clicks, so the table is not rebuilt and each index keeps its row. The
    // host comes from the expected row, but the kind is chosen by index, because the row shows the
    // label "Cámara" where the command must say "camera".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const at = "permrows.rows[" + std::to_string(i) + "]";
        EXPECT_EQ(command_of(at + ".querySelector('.del').click()"),
                  (json{{"cmd", "setperm"}, {"host", rows[i][0]}, {"kind", i == 0 ? "camera" : i == 1 ? "microphone"
                                                                          : i == 2 ? "__proto__" : "geolocation"},
                        {"value", "ask"}}));
    }
}

TEST_F(SettingsPageTest, APermissionSelectKeepsTheFocusAcrossTheRebuild)
{
    AppState state;
    state.permissions->map = {{"a.test", {{"camera", "allow"}, {"microphone", "block"}}}};
    push(state, "permissions");
    run("permrows.rows[1].querySelector('select').focus()");
    // Makes sure the focus was really taken, since the check after the push would mean little
    // otherwise.
    ASSERT_EQ(page("document.activeElement.tagName"), "SELECT");
    // Changes the very permission whose select has the focus, as happens when the program stores a
    // keyboard user's choice and pushes the result.
    state.permissions->map["a.test"]["microphone"] = "allow";
    ++state.permissions->version;
    push(state);
    // Compares with the select now in row 1, not with the old element, and its value must already
    // be the new one.
    EXPECT_EQ(page("[document.activeElement === permrows.rows[1].querySelector('select'),"
                   " document.activeElement.value]"),
              json::parse(R"([true,"allow"])"));
    // Focus elsewhere stays where it is.
    run("document.querySelector('#nav button').focus()");
    ASSERT_EQ(page("document.activeElement.dataset.section"), "general");
    // The table is rebuilt again, this time with the focus outside it, and must not pull the focus
    // in.
    state.permissions->map["a.test"]["camera"] = "block";
    ++state.permissions->version;
    push(state);
    EXPECT_EQ(page("document.activeElement.dataset.section"), "general");
}

TEST_F(SettingsPageTest, TextsFromTheStateAreNeverMarkup)
{
    // Read as markup, this would create an image whose failed load posts "xss", turn "&amp;" into
    // "&" and close a table cell. The raw string needs the delimiter j because the text contains a
    // parenthesis followed by a quote, which would end it early.
    std::string const evil = R"j(<img src=x onerror="window.ipc.postMessage('xss')">&amp;"</td>)j";
    AppState state;
    state.bookmarks = {{evil, "https://uno.test/", evil}};
    state.browsers = {evil};
    state.history = {{"https://dos.test/?" + evil, evil, 1760000000}};
    state.permissions->map = {{evil, {{evil, "allow"}}}};
    state.settings.home = evil;
    for (auto const* section : {"bookmarks", "history", "permissions"})
        push(state, section);
    // push() sends no toast, so the script is built by hand here to carry the text there as well.
    std::string script;
    state_script(script, build_settings_snapshot(state, false, evil));
    run(script);
    // An image's error event comes after the script has run, so looking at the log at once would
    // miss it.
    settle(0.3);
    EXPECT_FALSE(log->has_message("xss"));
    // Catches an inserted image even if its handler did not run.
    EXPECT_EQ(page("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(page("[bmlist.querySelector('.txt span').textContent, bmlist.querySelector('.small').textContent,"
                   " document.querySelector('#imports button').textContent,"
                   " hlist.querySelector('.txt span').textContent,"
                   " permrows.rows[0].cells[0].textContent, permrows.rows[0].cells[1].textContent, home.value,"
                   " toast.textContent]"),
              json::parse(json::array({evil, evil, "Importar de " + evil, evil, evil, evil, evil, evil}).dump()));
}

TEST_F(SettingsPageTest, ColoursFollowTheSystemsLightOrDarkPreference)
{
    struct Case {
        gboolean dark;
        char const* expected;
    } const cases[] = {
        {FALSE, R"j({"--bg":"#f6f8fa","--panel":"#ffffff","--text":"#1f2328","--muted":"#5b6571","--line":"#d8dee4",
                    "--line-soft":"#eaeef2","--accent":"#2563eb","--hover":"rgba(37,99,235,.09)",
                    "--on":"rgba(37,99,235,.15)","--danger":"#cf222e","--toast-bg":"#1f2328","--toast-text":"#ffffff",
                    "body":"rgb(246, 248, 250)"})j"},
        {TRUE, R"j({"--bg":"#292a2d","--panel":"#35363a","--text":"#e8eaed","--muted":"#a3a9b3","--line":"#4a4c50",
                   "--line-soft":"#4a4c50","--accent":"#5aa9ff","--hover":"rgba(90,169,255,.12)",
                   "--on":"rgba(90,169,255,.2)","--danger":"#ff7b72","--toast-bg":"#e8eaed","--toast-text":"#1f2328",
                   "body":"rgb(41, 42, 45)"})j"},
    };
    // These settings belong to the whole process, so the value found is kept and put back at the
    // end. The loop uses EXPECT, not ASSERT, so that a failed case still reaches that last step.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean original = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &original, nullptr);
    // page() puts the expression after an arrow, so the opening brace makes this a function body,
    // and its return gives the value.
    std::string const read =
        "{ const s = getComputedStyle(document.documentElement); const o = {};"
        " for (const p of ['--bg', '--panel', '--text', '--muted', '--line', '--line-soft', '--accent', '--hover',"
        " '--on', '--danger', '--toast-bg', '--toast-text']) o[p] = s.getPropertyValue(p).trim();"
        " o.body = getComputedStyle(document.body).backgroundColor; return o; }";
    for (auto const& c : cases) {
        // Nothing is reloaded or pushed: the open page has to follow the change by itself.
        g_object_set(settings, "gtk-application-prefer-dark-theme", c.dark, nullptr);
        auto expected = json::parse(c.expected);
        // The new preference reaches the page some time after it is set, so the colours are read
        // again until they match or the wait runs out.
        EXPECT_TRUE(wait_until([&] { return page(read) == expected; }, 5)) << page(read).dump();
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", original, nullptr);
}

}  // namespace
