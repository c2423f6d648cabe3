// The tab strip on the real program: tabs dragged to a new place, a site's
// icon in its tab, and the tab menu's rows.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// A 16 x 16 red square.
constexpr char RED_PNG[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02\x00"
    "\x00\x00\x90\x91\x68\x36\x00\x00\x00\x16\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x40\x12\x62\x18\xd5\x30\xaa"
    "\x61\xf8\x6a\x00\x00\x90\xf9\xff\x01\xf2\xee\xe8\x57\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// Tabs of 210 pixels from 6 pixels in, 2 apart; the strip is 36 high.
constexpr int TAB_Y = 18;
int tab_x(int i) { return 6 + i * 212 + 100; }

struct Strip {
    PageServer server;
    Program program;

    Strip()
    {
        for (char const* name : {"A", "B", "C"})
            server.add(std::string("/") + name, test_page(name));
        server.add("/icono",
                   "<!doctype html><html><head><title>icono</title>"
                   "<link rel=\"icon\" type=\"image/png\" href=\"/rojo.png\"></head><body>icono</body></html>");
        server.add_file("/rojo.png", "image/png", std::string(RED_PNG, sizeof RED_PNG - 1));
        program.write_store("settings.json", R"({"show_bookmarks_bar":false})");
    }

    void open(std::vector<std::string> const& paths, std::size_t active)
    {
        std::string tabs;
        for (auto const& path : paths)
            tabs += std::string(tabs.empty() ? "" : ",") + "\"" + server.url(path) + "\"";
        program.write_store("session.json", "{\"tabs\":[" + tabs + "],\"active\":" + std::to_string(active) + "}");
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.wait_for_title(paths[active].substr(1) + " - Sorvel")) << program.title();
    }

    std::vector<std::string> session_tabs() const
    {
        auto s = parse_session(program.read_store("session.json").value_or(""));
        return s ? s->tabs : std::vector<std::string>{};
    }

    bool wait_for_session(std::vector<std::string> const& paths) const
    {
        std::vector<std::string> urls;
        for (auto const& path : paths)
            urls.push_back(server.url(path));
        return Program::wait_until([&] { return session_tabs() == urls; });
    }
};

bool reddish(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }

}  // namespace

TEST(TabStripE2E, DraggingATabMovesItAndTheSessionKeepsTheOrder)
{
    REQUIRE_DISPLAY();
    Strip s;
    s.open({"/A", "/B", "/C"}, 0);
    auto& p = s.program;
    // A past C: B, C, A.
    p.drag(tab_x(0), TAB_Y, tab_x(2) + 60, TAB_Y);
    ASSERT_TRUE(s.wait_for_session({"/B", "/C", "/A"})) << s.session_tabs().size();
    p.screenshot(screenshot_dir() / "pestanas_arrastre.png");
    // C back to the front.
    p.drag(tab_x(1), TAB_Y, tab_x(0) - 80, TAB_Y);
    ASSERT_TRUE(s.wait_for_session({"/C", "/B", "/A"}));
    // A press selects the tab it lands on, without a drag.
    p.click(tab_x(1), TAB_Y);
    EXPECT_TRUE(p.wait_for_title("B - Sorvel")) << p.title();
}

TEST(TabStripE2E, ATabShowsItsSiteIcon)
{
    REQUIRE_DISPLAY();
    Strip s;
    s.open({"/A", "/icono"}, 1);
    auto& p = s.program;
    auto const shot = screenshot_dir() / "pestanas_icono.png";
    auto const g = p.geometry();
    // The icon sits before the label of the second tab: 12 pixels in, centred on the strip.
    bool const shown = p.wait_for_screen(shot, [&](std::filesystem::path const& png) {
        int red = 0;
        for (auto c : Program::pixels(png, g.x + 6 + 212 + 10, g.y + 8, 24, 20))
            red += reddish(c);
        return red > 60;
    });
    EXPECT_TRUE(shown) << "no red icon in the tab; see " << shot;
    // The engine keeps the icons with the profile.
    EXPECT_TRUE(std::filesystem::exists(p.data_dir() / "webview" / "favicons"));
    // The first tab's page has none.
    int red = 0;
    for (auto c : Program::pixels(shot, g.x + 6 + 10, g.y + 8, 24, 20))
        red += reddish(c);
    EXPECT_EQ(red, 0);
}

TEST(TabStripE2E, TabMenuRowsDoWhatTheySay)
{
    REQUIRE_DISPLAY();
    Strip s;
    s.open({"/A", "/B", "/C"}, 0);
    auto& p = s.program;
    // The rows from the top of the menu, which opens at the pointer: 6
    // pixels of margin, 36 a row, 13 a separator line.
    auto row_y = [](int row, int lines) { return TAB_Y + 6 + row * 36 + lines * 13 + 18; };

    p.click(tab_x(1), TAB_Y, 3);
    std::this_thread::sleep_for(800ms);
    p.screenshot(screenshot_dir() / "pestanas_menu.png");
    p.click(tab_x(1) + 60, row_y(2, 1));  // Duplicar
    ASSERT_TRUE(s.wait_for_session({"/A", "/B", "/B", "/C"}));

    p.click(tab_x(0), TAB_Y, 3);
    std::this_thread::sleep_for(800ms);
    p.click(tab_x(0) + 60, row_y(5, 2));  // Cerrar otras pestañas
    ASSERT_TRUE(s.wait_for_session({"/A"}));

    p.click(tab_x(0), TAB_Y, 3);
    std::this_thread::sleep_for(800ms);
    // The copy of B asked its page first, so it closed last.
    p.click(tab_x(0) + 60, row_y(7, 3));  // Volver a abrir la pestaña cerrada
    ASSERT_TRUE(s.wait_for_session({"/A", "/B"}));
}
