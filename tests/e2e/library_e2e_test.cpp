// Bookmarks, the bookmarks bar and the settings page on the real program,
// used with the mouse and the keyboard as a user would, and checked through
// the files the program writes and what the screen shows.

#include <gtest/gtest.h>

#include <ctime>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr int TOOLBAR_Y = 58;
constexpr int BAR_Y = 94;  // the middle of the bookmarks bar
// The menu hangs 8 pixels from the right edge, 320 wide, its top at 80; its
// rows are 36 high after a 1 pixel border and 6 of padding, separators 13.
constexpr int MENU_BOOKMARKS_Y = 243;
constexpr int MENU_HISTORY_Y = 279;
constexpr int MENU_BAR_Y = 364;
constexpr int MENU_SETTINGS_Y = 485;  // below "Buscar en la página…"

Rgb const WHITE{255, 255, 255};
Rgb const RED{255, 0, 0};

// The accent that fills the star of a saved page.
bool accent_blue(Rgb c) { return c.b > 200 && c.r < 90 && c.g < 140; }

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
        // The first tab drawn white in the strip: the chrome has its first state.
        return program->start() && program->wait_for_title(title) &&
               Program::wait_until([&] { return at(96, 30) == WHITE; });
    }

    void go(std::string const& path) const
    {
        program->click(900, BAR_Y);  // the empty end of the bar gives the chrome the keyboard
        std::this_thread::sleep_for(200ms);
        program->key("ctrl+l");
        program->type(server.url(path));
        program->key("Return");
    }

    // The star's centre, filled with the accent or not.
    bool star_filled() const
    {
        program->hover(600, 500);
        return accent_blue(at(width() - 63, TOOLBAR_Y));
    }

    // The bookmark buttons of the bar, counted as runs of dark text columns:
    // glyphs of one title lie closer together than the padding between two buttons.
    int bar_buttons() const
    {
        program->hover(600, 500);
        auto g = program->geometry();
        int const top = 84, height = 20;
        auto px = Program::pixels(shot(), g.x, g.y + top, g.width, height);
        if (px.size() != static_cast<std::size_t>(g.width * height))
            return -1;
        int runs = 0, blank = 1000;
        for (int x = 0; x < g.width; ++x) {
            bool ink = false;
            for (int y = 0; y < height && !ink; ++y) {
                auto c = px[static_cast<std::size_t>(y * g.width + x)];
                ink = c.r + c.g + c.b < 3 * 150;
            }
            if (ink && blank >= 8)
                ++runs;
            blank = ink ? 0 : blank + 1;
        }
        return runs;
    }

    // The page begins `top` pixels below the window's top.
    bool page_starts_at(int top) const
    {
        auto path = shot();
        auto g = program->geometry();
        return Program::pixel(path, g.x + 300, g.y + top) == RED &&
               Program::pixel(path, g.x + 300, g.y + top - 1) != RED;
    }

    // Opens the menu with its button and picks one of its rows.
    bool menu_item(int y) const
    {
        int const w = width();
        // The panel's left border line, 328 pixels from the right edge.
        auto const under = at(w - 328, 400);
        program->click(w - 25, TOOLBAR_Y);
        if (!Program::wait_until([&] { return at(w - 328, 400) != under; }, 10s))
            return false;
        program->click(w - 228, y);
        return true;
    }

    // The settings page's navigation button of section i (0 "General" to
    // 4 "Privacidad") shows as the current one, on its tinted background.
    bool section_shown(int i) const
    {
        auto c = at(200, nav_y(i));
        return c.b - c.r > 20;
    }
    static int nav_y(int i) { return 188 + 38 * i; }

    // The caption names the section the page shows: clicks in the page wait for it.
    bool open_settings(int menu_y, int section) const
    {
        static char const* const titles[] = {"General", "Marcadores", "Historial", "Permisos", "Privacidad"};
        return menu_item(menu_y) && program->wait_for_title(std::string(titles[section]) + " - Sorvel") &&
               Program::wait_until([&] { return section_shown(section); });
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
    EXPECT_EQ(l.bar_buttons(), 0);

    p.click(l.width() - 63, TOOLBAR_Y);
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

    p.click(l.width() - 63, TOOLBAR_Y);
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

    ASSERT_TRUE(l.menu_item(MENU_BAR_Y));
    EXPECT_TRUE(Program::wait_until([&] { return l.page_starts_at(80); })) << "the page did not move up";
    l.shot("barra_oculta.png");
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = parse_settings(p.read_store("settings.json").value_or(""));
        return s && !s->show_bookmarks_bar;
    }));

    ASSERT_TRUE(l.menu_item(MENU_BAR_Y));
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

    ASSERT_TRUE(l.open_settings(MENU_HISTORY_Y, 2));
    // Four rows, 48 pixels apart: the home page's visit, then the three above.
    auto row_y = [](int i) { return 253 + 48 * i; };
    EXPECT_TRUE(Program::wait_until([&] { return l.at(700, row_y(3)) == WHITE; })) << "no fourth row";
    l.shot("historial.png");

    p.click(500, 200);  // the search field
    std::this_thread::sleep_for(300ms);
    p.type("Zorro");
    EXPECT_TRUE(Program::wait_until([&] { return l.at(700, row_y(1)) != WHITE; })) << "more than one row";
    EXPECT_EQ(l.at(700, row_y(0), "historial_zorro.png"), WHITE);

    p.click(400, row_y(0));
    ASSERT_TRUE(p.wait_for_title("Zorro - Sorvel")) << p.title();
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = l.session();
        return s && s->tabs == std::vector<std::string>{l.server.url("/inicio"), l.server.url("/b")} && s->active == 1;
    }));

    // Back to the settings tab, on to its permissions.
    ASSERT_TRUE(l.open_settings(MENU_SETTINGS_Y, 0));
    p.click(100, Library::nav_y(3));
    ASSERT_TRUE(Program::wait_until([&] { return l.section_shown(3); }));
    l.shot("permisos.png");
    p.click(400, 266);  // the host cell of the one row
    p.key("Tab");
    std::this_thread::sleep_for(300ms);
    auto const choice = l.area(950, 265, 80, 16);  // the text of the row's select
    p.key("Down");
    EXPECT_TRUE(Program::wait_until([&] {
        return parse_permissions(p.read_store("permissions.json").value_or("")) ==
               PermissionMap{{"127.0.0.1", {{"camera", "block"}}}};
    })) << p.read_store("permissions.json").value_or("<ninguno>");
    EXPECT_TRUE(Program::wait_until([&] { return l.area(950, 265, 80, 16) != choice; }));
    l.shot("permisos_bloquear.png");
    // The select still has the keyboard after the push that rebuilt the table.
    p.key("Up");
    EXPECT_TRUE(Program::wait_until([&] {
        return parse_permissions(p.read_store("permissions.json").value_or("")) ==
               PermissionMap{{"127.0.0.1", {{"camera", "allow"}}}};
    })) << p.read_store("permissions.json").value_or("<ninguno>");

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// 50 000 bookmarks in bookmarks.json: the section shows its first rows, and
// the delete button of the first row takes that bookmark out of the file.
TEST(LibraryE2E, FiftyThousandBookmarksShowAndADeleteReachesTheFile)
{
    REQUIRE_DISPLAY();
    Library l;
    std::vector<Bookmark> many;
    for (int i = 0; i < 50000; ++i)
        many.push_back({"Marcador " + std::to_string(i), "https://m" + std::to_string(i) + ".test/", ""});
    l.p().write_store("bookmarks.json", serialise_bookmarks(many));
    ASSERT_TRUE(l.start());
    auto& p = l.p();
    ASSERT_TRUE(l.open_settings(MENU_BOOKMARKS_Y, 1));

    // The delete buttons are the section's only marks in the danger colour:
    // the topmost is the first row's.
    auto first_delete = [&]() -> std::optional<std::pair<int, int>> {
        int const x0 = 240, y0 = 100, w = l.width() - x0, h = p.geometry().height - y0;
        auto px = l.area(x0, y0, w, h);
        if (px.size() != static_cast<std::size_t>(w * h))
            return std::nullopt;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto c = px[static_cast<std::size_t>(y * w + x)];
                if (c.r > 170 && c.g < 90 && c.b < 90)
                    return std::pair{x0 + x, y0 + y + 3};
            }
        return std::nullopt;
    };
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(Program::wait_until([&] { return (at = first_delete()).has_value(); }, 30s)) << "no row shown";
    l.shot("cincuenta_mil.png");
    p.click(at->first, at->second);
    EXPECT_TRUE(Program::wait_until([&] {
        auto b = l.bookmarks();
        return b.size() == 49999 && b.front().url == "https://m1.test/";
    }, 30s)) << l.bookmarks().size();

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
    ASSERT_TRUE(l.open_settings(MENU_SETTINGS_Y, 0));
    Rgb const background{0x29, 0x2a, 0x2d};
    EXPECT_TRUE(Program::wait_until([&] { return l.at(900, 700) == background; }));
    EXPECT_EQ(l.at(100, 700, "configuracion_oscura.png"), background);  // under the navigation
    l.p().close_request();
    EXPECT_EQ(l.p().wait_exit(), 0);
}
