// Importing the bookmarks of another browser from the settings page, on the
// real program, with a Chromium profile in a private home and the mouse
// driven as a user would.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int TOOLBAR_Y = 58;
constexpr int BAR_TOP = 80;  // the bookmarks bar, below the toolbar
constexpr int BAR_HEIGHT = 28;
// The menu's "Configuración" item, from the menu's top border: two items, a
// separator, the zoom row, a separator, three items, a separator, three items
// and a separator.
constexpr int SETTINGS_ITEM_Y = 484;
// The settings page below the chrome: its navigation buttons and the first
// import button.
constexpr int NAV_X = 190;  // right of the labels, on the button's background
constexpr int GENERAL_NAV_Y = 188;
constexpr int MARCADORES_NAV_Y = 226;
constexpr int NAV_EMPTY_Y = 600;
constexpr int IMPORT_BUTTON_X = 410;
constexpr int IMPORT_BUTTON_Y = 222;

struct Rect {
    int x, y, width, height;
};
// The start of the text in the home page field of the "General" section.
constexpr Rect HOME_FIELD_TEXT{312, 216, 200, 14};

std::string crop_geometry(Rect r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

Rgb mean_colour(fs::path const& png, Rect r)
{
    auto out = run_command({"convert", png.string(), "-crop", crop_geometry(r), "+repage", "-scale", "1x1!", "-depth",
                            "8", "txt:-"})
                   .out;
    Rgb c;
    if (auto at = out.find("0,0: ("); at != std::string::npos)
        std::sscanf(out.c_str() + at + 6, "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

// The grey level of each column of a part of a screenshot, averaged down the column.
std::vector<int> column_levels(fs::path const& png, Rect r)
{
    auto out = run_command({"convert", png.string(), "-crop", crop_geometry(r), "+repage", "-colorspace", "Gray",
                            "-scale", std::to_string(r.width) + "x1!", "-depth", "8", "txt:-"})
                   .out;
    std::vector<int> levels(static_cast<std::size_t>(r.width), -1);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int x = 0, y = 0, v = 0;
        if (std::sscanf(line.c_str(), "%d,%d: (%d", &x, &y, &v) == 3 && x >= 0 && x < r.width)
            levels[static_cast<std::size_t>(x)] = v;
    }
    return levels;
}

// The stretches of a strip of text on a plain background that hold ink,
// merging those less than `gap` columns apart: the words of one label merge,
// separate labels do not.
std::vector<std::pair<int, int>> ink_runs(std::vector<int> const& levels, int gap)
{
    std::vector<std::pair<int, int>> runs;
    if (levels.empty())
        return runs;
    int background = levels.front();
    for (int x = 0; x < static_cast<int>(levels.size()); ++x) {
        if (std::abs(levels[static_cast<std::size_t>(x)] - background) < 8)
            continue;
        if (!runs.empty() && x - runs.back().second <= gap)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// The red of the home page, so that the white menu stands out.
bool reddish(Rgb c) { return c.r > 240 && c.g < 10 && c.b < 10; }

// Screenshots taken to be measured: one name per process, so that copies of
// this test may run side by side; the ones worth keeping are copied out.
fs::path scratch() { return screenshot_dir() / ("tmp_import_" + std::to_string(::getpid()) + ".png"); }

struct Importing {
    PageServer server;
    TempDir home;  // HOME of the program: the other browsers are looked for there
    std::unique_ptr<Program> program;

    Importing()
    {
        server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
        auto profile = home.path() / ".config" / "chromium" / "Default";
        fs::create_directories(profile);
        fs::copy_file(fs::path(SORVEL_SOURCE_DIR) / "tests/fixtures/import/chromium-Default-Bookmarks",
                      profile / "Bookmarks");
        program = std::make_unique<Program>(
            Env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}});
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    }

    Program& p() { return *program; }

    ~Importing() { fs::remove(scratch()); }

    fs::path shot() const
    {
        program->screenshot(scratch());
        return scratch();
    }
    // Keeps the last screenshot under `name` for a person to look at.
    static void keep(std::string const& name)
    {
        fs::copy_file(scratch(), screenshot_dir() / name, fs::copy_options::overwrite_existing);
    }

    Rect on_screen(Rect r) const
    {
        auto g = program->geometry();
        return {g.x + r.x, g.y + r.y, r.width, r.height};
    }

    // A pixel of a screenshot, at a place in the window.
    Rgb at(fs::path const& png, int x, int y) const
    {
        auto g = program->geometry();
        return Program::pixel(png, g.x + x, g.y + y);
    }

    int width() const { return program->geometry().width; }
    int height() const { return program->geometry().height; }

    bool has_text(fs::path const& png, Rect r) const { return !ink_runs(column_levels(png, on_screen(r)), 0).empty(); }

    // The labels of the bookmarks bar, clear of the edge strips along the sides.
    std::vector<std::pair<int, int>> bar_labels(fs::path const& png) const
    {
        return ink_runs(column_levels(png, on_screen({6, BAR_TOP + 2, width() - 12, BAR_HEIGHT - 5})), 12);
    }

    bool start()
    {
        // The chrome page has drawn its first state once the tab strip shows a tab.
        auto drawn = [&] { return at(shot(), 96, 30) == Rgb{255, 255, 255}; };
        return program->start() && program->wait_for_title("Inicio - Sorvel", 60s) && Program::wait_until(drawn, 60s);
    }
};

}  // namespace

TEST(ImportE2E, ChromiumProfileFromTheSettingsPage)
{
    REQUIRE_DISPLAY();
    Importing b;
    ASSERT_TRUE(b.start());
    auto& p = b.p();
    int const w = b.width();

    auto const before = b.shot();
    b.keep("importar_inicio.png");
    EXPECT_TRUE(b.bar_labels(before).empty()) << "the bookmarks bar shows something before the import";

    // The menu, then its "Configuración" item.
    Rect const menu_area{w - 200, 300, 150, 150};
    p.click(w - 25, TOOLBAR_Y);
    ASSERT_TRUE(Program::wait_until([&] { return !reddish(mean_colour(b.shot(), b.on_screen(menu_area))); }, 30s));
    b.shot();
    b.keep("importar_menu.png");
    p.click(w - 8 - 320 + 100, SETTINGS_ITEM_Y);
    ASSERT_TRUE(p.wait_for_title("General - Sorvel", 60s)) << p.title();

    // It opens on "General", highlighted against the plain navigation column.
    // Its first state, which would take it back there, has come once the home
    // page address fills its field; only then is a section chosen by hand.
    Rgb on{};
    ASSERT_TRUE(Program::wait_until(
        [&] {
            auto shot = b.shot();
            on = b.at(shot, NAV_X, GENERAL_NAV_Y);
            auto plain = b.at(shot, NAV_X, NAV_EMPTY_Y);
            return on != plain && b.at(shot, NAV_X, MARCADORES_NAV_Y) == plain && b.has_text(shot, HOME_FIELD_TEXT);
        },
        60s));
    b.shot();
    b.keep("importar_configuracion.png");
    // "Marcadores" takes on the same highlight once its section is shown.
    p.click(NAV_X, MARCADORES_NAV_Y);
    ASSERT_TRUE(Program::wait_until([&] { return b.at(b.shot(), NAV_X, MARCADORES_NAV_Y) == on; }, 30s));
    std::this_thread::sleep_for(500ms);
    b.shot();
    b.keep("importar_marcadores.png");

    p.click(IMPORT_BUTTON_X, IMPORT_BUTTON_Y);
    // The settings page's toast, its dark padding just above its bottom edge.
    int const h = b.height();
    Rgb const toast_bg{31, 35, 40};
    auto toast_shown = [&] { return b.at(b.shot(), w / 2, h - 20) == toast_bg; };
    EXPECT_TRUE(Program::wait_until(toast_shown, 30s)) << "no toast after the import";
    b.keep("importar_aviso.png");

    std::vector<Bookmark> const expected{
        {"Noticias", "https://example.com/news", "Importados de Chromium/Bookmarks bar"},
        {"Café & té <docs>", "https://docs.example.org/?a=1&b=2", "Importados de Chromium/Bookmarks bar/Trabajo"},
        {"Repositorio", "https://git.example.net/repo", "Importados de Chromium/Bookmarks bar/Trabajo/Proyectos"},
        {"", "https://sin-titulo.example.com/", "Importados de Chromium/Bookmarks bar"},
        {"Otro sitio", "http://other.example.com/page", "Importados de Chromium/Other bookmarks"},
    };
    auto stored = [&] { return parse_bookmarks(p.read_store("bookmarks.json").value_or("")); };
    EXPECT_TRUE(Program::wait_until([&] { return stored() == expected; }, 30s))
        << p.read_store("bookmarks.json").value_or("<ninguno>");

    // The bar: one label per bookmark (the untitled one shows its address),
    // in a row from the left.
    std::vector<std::pair<int, int>> labels;
    EXPECT_TRUE(Program::wait_until([&] { return (labels = b.bar_labels(b.shot())).size() == 5; }, 30s))
        << labels.size() << " labels in the bookmarks bar";
    b.keep("importar_barra.png");
    if (!labels.empty()) {
        EXPECT_LT(labels.front().first, 16) << "the first label is not at the bar's start";
    }

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
