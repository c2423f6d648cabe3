// Bookmarks, the bookmarks bar and the settings page on the real program,
// used with the mouse and the keyboard as a user would, and checked through
// the files the program writes, the interface pages (the probe) and where
// the web page lies on the screen.

#include <gtest/gtest.h>

#include <ctime>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr int BAR_Y = 94;  // the middle of the bookmarks bar

Rgb const RED{255, 0, 0};

// The menu's rows and the settings sections they open, as the pages name them.
struct Section {
    char const* menu;  // the menu's row
    char const* id;  // the settings page's section
    char const* caption;  // the window's caption while it is shown
    char const* nav;  // its button in the page's navigation
};
constexpr Section GENERAL{"Configuración", "general", "General", "General"};
constexpr Section BOOKMARKS{"Marcadores", "bookmarks", "Marcadores", "Marcadores"};
constexpr Section HISTORY{"Historial", "history", "Historial", "Historial"};
constexpr Section PERMISSIONS{nullptr, "permissions", "Permisos", "Permisos"};

std::string scratch()
{
    return std::string("tmp_libro_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
}

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

struct Library {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Library(Env env = {})
    {
        server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
        server.add("/dos", test_page("Dos", "", "body{background:#ff0000}"));
        program = std::make_unique<Program>(std::move(env));
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    }

    Program& p() { return *program; }
    int width() const { return program->geometry().width; }

    // Screenshots only measured go to one scratch file per test.
    std::filesystem::path shot(std::string const& name = scratch()) const
    {
        auto path = screenshot_dir() / name;
        program->screenshot(path);
        return path;
    }
    Rgb at(int x, int y, std::string const& name = scratch()) const
    {
        auto g = program->geometry();
        return Program::pixel(shot(name), g.x + x, g.y + y);
    }

    std::vector<Rgb> area(int x, int y, int width, int height) const
    {
        auto g = program->geometry();
        return Program::pixels(shot(), g.x + x, g.y + y, width, height);
    }

    bool start(std::string const& title = "Inicio - Sorvel")
    {
        return program->start() && program->wait_for_title(title) && program->wait_for_chrome();
    }

    void go(std::string const& path) const
    {
        program->click(900, BAR_Y);  // the empty end of the bar gives the chrome the keyboard
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key("ctrl+l");
        EXPECT_TRUE(program->wait_for_address_focus());
        program->type(server.url(path));
        program->key("Return");
    }

    // The star shows the filled symbol of a saved page.
    bool star_filled() const
    {
        auto q = program->query(Page::Chrome, "#sti use");
        return q && !q->elements.empty() && q->elements[0].attr("href") == "#i-star-fill";
    }

    // The bookmark buttons the bar shows (its "more" button aside); -1 while the page does not answer.
    int bar_buttons() const
    {
        auto q = program->query(Page::Chrome, "#bm button:not(#bmmore)");
        return q ? static_cast<int>(q->shown().size()) : -1;
    }

    // The page begins `top` pixels below the window's top.
    bool page_starts_at(int top) const
    {
        auto path = shot();
        auto g = program->geometry();
        return Program::pixel(path, g.x + 300, g.y + top) == RED &&
               Program::pixel(path, g.x + 300, g.y + top - 1) != RED;
    }

    // Opens the menu with its button and picks the row that reads `text`.
    bool menu_item(std::string const& text) const
    {
        return program->click_element(Page::Chrome, "#menu") &&
               program->click_element(Page::Overlay, "button.item", 1, text);
    }

    // The settings page shows `section` and no other.
    bool section_shown(Section const& section) const
    {
        return program->wait_for_page(Page::Settings, "section", [&](PageQuery const& q) {
            auto shown = q.shown();
            return shown.size() == 1 && shown[0].id == section.id;
        });
    }

    // The caption names the section the page shows: clicks in the page wait for it.
    bool open_settings(Section const& section) const
    {
        return menu_item(section.menu) && program->wait_for_title(std::string(section.caption) + " - Sorvel") &&
               section_shown(section);
    }

    // The settings page's navigation button of `section`.
    bool choose_section(Section const& section) const
    {
        return program->click_element(Page::Settings, "#nav button", 1, section.nav) && section_shown(section);
    }

    std::optional<Session> session() const { return parse_session(program->read_store("session.json").value_or("")); }
    std::vector<Bookmark> bookmarks() const
    {
        return parse_bookmarks(program->read_store("bookmarks.json").value_or("")).value_or(std::vector<Bookmark>{});
    }
    std::vector<HistoryEntry> history() const
    {
        return parse_history(program->read_store("history.json").value_or("")).value_or(std::vector<HistoryEntry>{});
    }
};

}  // namespace

TEST(LibraryE2E, TheStarSavesThePageAndItsBarButtonOpensIt)
{
    REQUIRE_DISPLAY();
    Library l;
    ASSERT_TRUE(l.start());
    auto& p = l.p();
    auto const home = l.server.url("/inicio");
    EXPECT_FALSE(l.star_filled());
    EXPECT_TRUE(Program::wait_until([&] { return l.bar_buttons() == 0; }));

    ASSERT_TRUE(p.click_element(Page::Chrome, "#star"));
    ASSERT_TRUE(Program::wait_until([&] {
        return l.bookmarks() == std::vector<Bookmark>{{"Inicio", home, ""}};
    })) << p.read_store("bookmarks.json").value_or("<ninguno>");
    EXPECT_TRUE(Program::wait_until([&] { return l.star_filled(); }));
    EXPECT_TRUE(Program::wait_until([&] { return l.bar_buttons() == 1; }));
    l.shot("estrella_llena.png");

    l.go("/dos");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel"));
    EXPECT_TRUE(Program::wait_until([&] { return !l.star_filled(); }));

    // The bar's one button, "Inicio", starts 10 pixels from the left.
    p.click(30, BAR_Y);
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = l.session();
        return s && s->tabs == std::vector<std::string>{home};
    }));
    EXPECT_TRUE(Program::wait_until([&] {
        auto h = l.history();
        return h.size() >= 3 && h[0].url == home && h[1].url == l.server.url("/dos");
    }));
    EXPECT_TRUE(Program::wait_until([&] { return l.star_filled(); }));
    l.shot("marcador_abierto.png");

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// A backup of bookmarks.json put back while the program runs is not lost to
// the next star: it is kept beside the store the program writes.
TEST(LibraryE2E, ABackupPutBackWhileRunningSurvivesTheNextStar)
{
    REQUIRE_DISPLAY();
    Library l;
    auto& p = l.p();
    p.write_store("bookmarks.json", serialise_bookmarks({{"Vieja", "https://vieja.test/", ""}}));
    ASSERT_TRUE(l.start());
    std::string const backup = serialise_bookmarks({{"Uno", "https://uno.test/", ""}, {"Dos", "https://dos.test/", ""}});
    p.write_store("restaurado", backup);
    std::filesystem::rename(p.data_dir() / "restaurado", p.data_dir() / "bookmarks.json");

    ASSERT_TRUE(p.click_element(Page::Chrome, "#star"));
    auto const home = l.server.url("/inicio");
    ASSERT_TRUE(Program::wait_until([&] {
        return l.bookmarks() == std::vector<Bookmark>{{"Vieja", "https://vieja.test/", ""}, {"Inicio", home, ""}};
    })) << p.read_store("bookmarks.json").value_or("<ninguno>");
    std::vector<std::string> copies;
    for (auto const& entry : std::filesystem::directory_iterator(p.data_dir()))
        if (entry.path().filename().string().starts_with("bookmarks.json.changed-"))
            copies.push_back(entry.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(p.read_store(copies[0]), backup);

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(LibraryE2E, TheBarShowsThirtyAndTheMenuHidesIt)
{
    REQUIRE_DISPLAY();
    Library l;
    std::vector<Bookmark> many;
    for (int i = 1; i <= 31; ++i)
        many.push_back({std::to_string(i), l.server.url("/b" + std::to_string(i)), ""});
    l.p().write_store("bookmarks.json", serialise_bookmarks(many));
    ASSERT_TRUE(l.start());
    auto& p = l.p();

    // Thirty short titles leave room for a thirty-first, which stays out.
    EXPECT_TRUE(Program::wait_until([&] { return l.bar_buttons() == 30; })) << l.bar_buttons();
    l.shot("barra_treinta.png");
    EXPECT_TRUE(l.page_starts_at(108));

    ASSERT_TRUE(l.menu_item("Mostrar barra de marcadores"));
    EXPECT_TRUE(Program::wait_until([&] { return l.page_starts_at(80); })) << "the page did not move up";
    l.shot("barra_oculta.png");
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = parse_settings(p.read_store("settings.json").value_or(""));
        return s && !s->show_bookmarks_bar;
    }));

    ASSERT_TRUE(l.menu_item("Mostrar barra de marcadores"));
    EXPECT_TRUE(Program::wait_until([&] { return l.page_starts_at(108); })) << "the bar did not come back";
    EXPECT_TRUE(Program::wait_until([&] { return l.bar_buttons() == 30; }));
    EXPECT_TRUE(parse_settings(p.read_store("settings.json").value_or(""))->show_bookmarks_bar);

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// The settings page opened from the menu: its history search and a row
// opening its page, then its permissions table changing a decision.
TEST(LibraryE2E, SettingsPageHistoryAndPermissions)
{
    REQUIRE_DISPLAY();
    Library l;
    auto const t = now();
    // The addresses do not hold the words: a search finds these by their titles.
    l.p().write_store("history.json", serialise_history({
                                          {l.server.url("/a"), "la liebre lenta", t - 100},
                                          {l.server.url("/b"), "el zorro rápido", t - 200},
                                          {l.server.url("/c"), "un gato negro", t - 300},
                                      }));
    l.server.add("/b", test_page("Zorro"));
    l.p().write_store("permissions.json", R"({"127.0.0.1":{"camera":"allow"}})");
    ASSERT_TRUE(l.start());
    auto& p = l.p();

    ASSERT_TRUE(l.open_settings(HISTORY));
    // Four rows: the home page's visit, then the three above.
    EXPECT_TRUE(p.wait_for_count(Page::Settings, "#hlist .row", 4)) << "not four rows";
    l.shot("historial.png");

    ASSERT_TRUE(p.click_element(Page::Settings, "#hq"));
    ASSERT_TRUE(p.wait_for_page(Page::Settings, "#hq", [](PageQuery const& q) {
        return q.focus && !q.elements.empty() && q.elements[0].focused;
    }));
    p.type("Zorro");
    EXPECT_TRUE(p.wait_for_count(Page::Settings, "#hlist .row", 1)) << "not one row";
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#hlist .row", "el zorro rápido"));
    l.shot("historial_zorro.png");

    ASSERT_TRUE(p.click_element(Page::Settings, "#hlist .row .txt"));
    ASSERT_TRUE(p.wait_for_title("Zorro - Sorvel")) << p.title();
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = l.session();
        return s && s->tabs == std::vector<std::string>{l.server.url("/inicio"), l.server.url("/b")} && s->active == 1;
    }));

    // Back to the settings tab, on to its permissions.
    ASSERT_TRUE(l.open_settings(GENERAL));
    ASSERT_TRUE(l.choose_section(PERMISSIONS));
    l.shot("permisos.png");
    ASSERT_TRUE(p.click_element(Page::Settings, "#permrows td"));  // the host cell of the one row
    p.key("Tab");
    auto const select_focused = [&](std::string const& value) {
        return p.wait_for_page(Page::Settings, "#permrows select", [&](PageQuery const& q) {
            return q.focus && q.active == "select" && q.elements.size() == 1 && q.elements[0].focused &&
                   q.elements[0].value == value;
        });
    };
    ASSERT_TRUE(select_focused("allow"));
    p.key("Down");
    EXPECT_TRUE(Program::wait_until([&] {
        return parse_permissions(p.read_store("permissions.json").value_or("")) ==
               PermissionMap{{"127.0.0.1", {{"camera", "block"}}}};
    })) << p.read_store("permissions.json").value_or("<ninguno>");
    // The select still has the keyboard after the push that rebuilt the table.
    EXPECT_TRUE(select_focused("block"));
    l.shot("permisos_bloquear.png");
    p.key("Up");
    EXPECT_TRUE(Program::wait_until([&] {
        return parse_permissions(p.read_store("permissions.json").value_or("")) ==
               PermissionMap{{"127.0.0.1", {{"camera", "allow"}}}};
    })) << p.read_store("permissions.json").value_or("<ninguno>");

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

namespace {

std::string many_bookmarks(int count)
{
    std::vector<Bookmark> many;
    for (int i = 0; i < count; ++i)
        many.push_back({"Marcador " + std::to_string(i), "https://m" + std::to_string(i) + ".test/", ""});
    return serialise_bookmarks(many);
}

// The strip shows `count` tabs, the one at `active` chosen, and answers the probe while doing so.
bool strip_shows(Program const& p, std::size_t count, std::size_t active)
{
    return p.wait_for_page(Page::Chrome, "#tablist .tab", [&](PageQuery const& q) {
        auto tabs = q.shown();
        if (tabs.size() != count)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            if (tabs[i].has_class("on") != (i == active))
                return false;
        return true;
    });
}

}  // namespace

// 50 000 bookmarks in bookmarks.json: the section shows its first rows, the
// delete button of the first row takes that bookmark out of the file and the
// section shows the next, and a click on the other tab while the section is
// open chooses that tab.
TEST(LibraryE2E, FiftyThousandBookmarksShowAndADeleteReachesTheFile)
{
    REQUIRE_DISPLAY();
    Library l;
    l.p().write_store("bookmarks.json", many_bookmarks(50000));
    ASSERT_TRUE(l.start());
    auto& p = l.p();
    ASSERT_TRUE(l.open_settings(BOOKMARKS));

    ASSERT_TRUE(p.wait_for_text(Page::Settings, "#bmlist .row", "Marcador 0", 30s)) << "no row shown";
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#count", "50000"));
    l.shot("cincuenta_mil.png");
    ASSERT_TRUE(p.click_element(Page::Settings, "#bmlist .row .del"));
    EXPECT_TRUE(Program::wait_until([&] {
        auto b = l.bookmarks();
        return b.size() == 49999 && b.front().url == "https://m1.test/";
    }, 30s)) << l.bookmarks().size();
    EXPECT_TRUE(p.wait_for_page(Page::Settings, "#bmlist .row", [](PageQuery const& q) {
        auto rows = q.shown();
        return !rows.empty() && rows[0].text.find("Marcador 1") != std::string::npos;
    })) << "the first row still shows the deleted bookmark";
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#count", "49999"));

    // The home page's tab, clicked while the section's 49 999 are there, and back.
    ASSERT_TRUE(strip_shows(p, 2, 1));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#tablist .tab", 1, "Inicio"));
    EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    EXPECT_TRUE(strip_shows(p, 2, 0));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#tablist .tab", 1, "Marcadores"));
    EXPECT_TRUE(p.wait_for_title("Marcadores - Sorvel")) << p.title();
    EXPECT_TRUE(strip_shows(p, 2, 1));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// 100 000 bookmarks: a click on a tab right after the menu opened the
// settings page, while that page takes in its lists, still chooses the tab;
// the strip answers throughout, and the bookmarks section shows them once chosen.
TEST(LibraryE2E, ATabClickWhileTheSettingsOfAHundredThousandBookmarksOpenIsHandled)
{
    REQUIRE_DISPLAY();
    Library l;
    l.p().write_store("bookmarks.json", many_bookmarks(100000));
    l.p().write_store("session.json",
                      R"({"tabs":[")" + l.server.url("/inicio") + "\",\"" + l.server.url("/dos") + R"("],"active":1})");
    ASSERT_TRUE(l.start("Dos - Sorvel"));
    auto& p = l.p();
    ASSERT_TRUE(strip_shows(p, 2, 1));
    // The first tab, restored and not loaded yet: its strip shows its address until then.
    auto const first = p.wait_for_element(Page::Chrome, "#tablist .tab");
    ASSERT_TRUE(first);

    ASSERT_TRUE(l.menu_item(GENERAL.menu));
    p.click(first->center_x(), first->center_y());
    EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel")) << p.title();
    EXPECT_TRUE(strip_shows(p, 3, 0));

    ASSERT_TRUE(p.click_element(Page::Chrome, "#tablist .tab", 1, "General"));
    EXPECT_TRUE(p.wait_for_title("General - Sorvel")) << p.title();
    EXPECT_TRUE(strip_shows(p, 3, 2));
    ASSERT_TRUE(l.choose_section(BOOKMARKS));
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#count", "100000", 30s));
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#bmlist .row", "Marcador 0"));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#tablist .tab", 1, "Dos"));
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    EXPECT_TRUE(strip_shows(p, 3, 1));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// 1 000 visits of 5 000-character titles beside a page that retitles itself
// every 20 ms: the menu opens and shows its rows, and the history section its first visits.
TEST(LibraryE2E, TheMenuOpensBesideABigHistoryAndAPageThatRetitlesItself)
{
    REQUIRE_DISPLAY();
    Library l;
    l.server.add("/vueltas", test_page("Vuelta 0") +
                                 "<script>let n = 0; setInterval(() => { document.title = 'Vuelta ' + (++n); }, 20);"
                                 "</script>");
    l.p().write_store("settings.json", R"({"home":")" + l.server.url("/vueltas") + "\"}");
    auto const t = now();
    std::vector<HistoryEntry> visits;
    for (int i = 0; i < 1000; ++i) {
        auto title = "Visita " + std::to_string(i) + " ";
        title.resize(5000, 'x');
        visits.push_back({"https://visita" + std::to_string(i) + ".test/", title, t - static_cast<std::uint64_t>(i)});
    }
    l.p().write_store("history.json", serialise_history(visits));
    ASSERT_TRUE(l.p().start());
    auto& p = l.p();
    ASSERT_TRUE(p.wait_for_chrome());
    ASSERT_TRUE(Program::wait_until([&] {
        return p.title().starts_with("Vuelta ") && p.title() != "Vuelta 0 - Sorvel";
    })) << p.title();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(p.click_element(Page::Chrome, "#menu"));
        EXPECT_TRUE(p.wait_for_page(Page::Overlay, "button.item", [](PageQuery const& q) {
            auto rows = q.shown();
            return rows.size() >= 10 && rows.front().text.find("Nueva pestaña") != std::string::npos &&
                   rows.back().text.find("Salir") != std::string::npos;
        }));
        p.key("Escape");
        EXPECT_TRUE(Program::wait_until([&] { return !p.query(Page::Overlay, "body"); }));
    }

    ASSERT_TRUE(l.open_settings(HISTORY));
    EXPECT_TRUE(p.wait_for_text(Page::Settings, "#hlist .row", "Visita 0 xxx", 30s));
    EXPECT_TRUE(p.running());

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(LibraryE2E, DarkSettingsPage)
{
    REQUIRE_DISPLAY();
    Library l(Env{{"GTK_THEME", "Adwaita:dark"}});
    ASSERT_TRUE(l.p().start());
    ASSERT_TRUE(l.p().wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(Program::wait_until([&] { return l.at(96, 30) == Rgb{53, 54, 58}; })) << "no dark active tab";
    ASSERT_TRUE(l.open_settings(GENERAL));
    Rgb const background{0x29, 0x2a, 0x2d};
    EXPECT_TRUE(Program::wait_until([&] { return l.at(900, 700) == background; }));
    EXPECT_EQ(l.at(100, 700, "configuracion_oscura.png"), background);  // under the navigation
    l.p().close_request();
    EXPECT_EQ(l.p().wait_exit(), 0);
}
