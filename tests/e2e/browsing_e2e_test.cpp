// What browsing shows and keeps around the pages on the real program: the
// link under the pointer, the toolbar in full screen, a tab's history over a
// restart.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/stores.h"
#include "core/tab_history.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr Rgb BLACK{0, 0, 0};

// A black page whose top left 400 x 200 is one dark link, with another
// along its bottom left corner, where the line naming a link shows.
std::string link_page(std::string const& href)
{
    return test_page("Enlace",
                     "<a id=l href='" + href +
                         "' style='display:block;width:400px;height:200px;background:#202020'>"
                         "enlace</a><a id=abajo href='#abajo' onclick=\"document.title='Pulsado';return false\" "
                         "style='position:fixed;left:0;bottom:0;width:300px;height:60px;background:#000'></a>",
                     "body{background:#000}");
}

struct Browsing {
    PageServer server;
    std::unique_ptr<Program> program;

    Browsing()
    {
        server.add("/inicio", test_page("Inicio"));
        server.add("/a", test_page("A"));
        server.add("/b", test_page("B"));
        server.add("/enlace", link_page("http://ana:clave@127.0.0.1/destino"));
        server.add("/largo", link_page("http://127.0.0.1/" + std::string(600, 'x')));
        // Red, its title its height; the key f asks for the page's own full screen, x ends it.
        server.add("/pantalla", test_page("Pantalla",
                                          "<script>onresize=onload=()=>{document.title='R'+innerHeight};"
                                          "onkeydown=e=>{if(e.key==='f')document.documentElement"
                                          ".requestFullscreen();if(e.key==='x')document.exitFullscreen()}"
                                          "</script>",
                                          "body{background:#ff0000}"));
        program = std::make_unique<Program>();
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    }

    bool start(std::string const& title = "Inicio - Sorvel")
    {
        return program->start() && program->wait_for_title(title) && program->wait_for_chrome();
    }

    void go(std::string const& path) const
    {
        program->click(600, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key("ctrl+l");
        program->type(server.url(path));
        program->key("Return");
    }

    // The top of the page area, in window coordinates.
    int page_top() const
    {
        auto bar = program->wait_for_element(Page::Chrome, "#bar");
        auto bm = program->query(Page::Chrome, "#bm");
        int top = bar ? bar->y + bar->height : 80;
        if (bm)
            for (auto const& e : bm->shown())
                top = std::max(top, e.y + e.height);
        return top;
    }

    // Waits until the screen shows `check` of the window's pixels.
    bool wait_for_window(std::string const& name,
                         std::function<bool(Program::Geometry const&, std::filesystem::path const&)> check) const
    {
        auto g = program->geometry();
        return program->wait_for_screen(screenshot_dir() / name,
                                        [&](std::filesystem::path const& shot) { return check(g, shot); });
    }
};

bool pale(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

}  // namespace

TEST(BrowsingE2E, LinkUnderThePointerIsNamedAtTheBottomLeft)
{
    REQUIRE_DISPLAY();
    Browsing b;
    ASSERT_TRUE(b.start());
    auto& p = *b.program;
    b.go("/enlace");
    ASSERT_TRUE(p.wait_for_title("Enlace - Sorvel"));
    int const top = b.page_top();
    auto bottom_left = [](Program::Geometry const& g, std::filesystem::path const& shot) {
        return Program::pixel(shot, g.x + 3, g.y + g.height - 3);
    };

    // Nothing before the pointer is on the link.
    p.hover(600, top + 400);
    ASSERT_TRUE(b.wait_for_window("enlace_fuera.png",
                                  [&](auto const& g, auto const& shot) { return bottom_left(g, shot) == BLACK; }));
    p.hover(200, top + 100);
    ASSERT_TRUE(b.wait_for_window("enlace_encima.png", [&](auto const& g, auto const& shot) {
        // The pale line at the bottom left, the chrome above untouched, and
        // the page's middle still the page's.
        return pale(bottom_left(g, shot)) && Program::pixel(shot, g.x + g.width / 2, g.y + g.height - 3) == BLACK;
    }));

    // It goes when the pointer leaves the link.
    p.hover(600, top + 400);
    EXPECT_TRUE(b.wait_for_window("enlace_se_va.png",
                                  [&](auto const& g, auto const& shot) { return bottom_left(g, shot) == BLACK; }));

    // It takes no input: over the link beneath it, a click reaches that link.
    auto g = p.geometry();
    p.hover(10, g.height - 10);
    ASSERT_TRUE(b.wait_for_window("enlace_abajo.png",
                                  [&](auto const& g, auto const& shot) { return pale(bottom_left(g, shot)); }));
    p.click(10, g.height - 10);
    EXPECT_TRUE(p.wait_for_title("Pulsado - Sorvel"));
    p.hover(600, top + 400);

    // A long address is cut: the line stays within a third of the page.
    b.go("/largo");
    ASSERT_TRUE(p.wait_for_title("Enlace - Sorvel"));
    p.hover(200, top + 100);
    EXPECT_TRUE(b.wait_for_window("enlace_largo.png", [&](auto const& g, auto const& shot) {
        return pale(bottom_left(g, shot)) && pale(Program::pixel(shot, g.x + g.width / 4, g.y + g.height - 3)) &&
               Program::pixel(shot, g.x + g.width / 2, g.y + g.height - 3) == BLACK;
    }));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(BrowsingE2E, FullScreenToolbarSlidesInFromTheTopEdge)
{
    REQUIRE_DISPLAY();
    Browsing b;
    ASSERT_TRUE(b.start());
    auto& p = *b.program;
    auto fullscreen = [&] {
        auto atoms = p.wm_state();
        return std::find(atoms.begin(), atoms.end(), "_NET_WM_STATE_FULLSCREEN") != atoms.end();
    };
    b.go("/pantalla");
    ASSERT_TRUE(p.wait_for_title("R692 - Sorvel"));
    constexpr Rgb RED{255, 0, 0}, WHITE{255, 255, 255};
    struct Case {
        char const* name;
        std::function<void()> enter, leave;
    } const cases[] = {
        {"F11", [&] { p.key("F11"); }, [&] { p.key("F11"); }},
        {"página", [&] { p.key("f"); }, [&] { p.key("x"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The page gets the keyboard with the click; pressed until it has it.
        p.click(600, 500);
        ASSERT_TRUE(Program::wait_until([&] {
            c.enter();
            return Program::wait_until(fullscreen, 3s);
        }));
        ASSERT_TRUE(p.wait_for_title("R1000 - Sorvel"));
        p.hover(600, 500);
        ASSERT_TRUE(
            b.wait_for_window(std::string("fs_sin_barra_") + c.name + ".png",
                              [&](auto const&, auto const& shot) { return Program::pixel(shot, 600, 95) == RED; }));
        // The top edge brings the toolbar over the page, which keeps its size.
        p.hover(600, 0);
        ASSERT_TRUE(b.wait_for_window(std::string("fs_barra_") + c.name + ".png", [&](auto const&, auto const& shot) {
            return Program::pixel(shot, 600, 95) == WHITE && Program::pixel(shot, 600, 500) == RED;
        }));
        EXPECT_EQ(p.title(), "R1000 - Sorvel");
        // Below it, it goes again.
        p.hover(600, 300);
        EXPECT_TRUE(
            b.wait_for_window(std::string("fs_barra_fuera_") + c.name + ".png",
                              [&](auto const&, auto const& shot) { return Program::pixel(shot, 600, 95) == RED; }));
        c.leave();
        ASSERT_TRUE(Program::wait_until([&] { return !fullscreen(); }));
        ASSERT_TRUE(p.wait_for_title("R692 - Sorvel"));
    }
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(BrowsingE2E, BackAndForwardOutliveARestart)
{
    REQUIRE_DISPLAY();
    Browsing b;
    ASSERT_TRUE(b.start());
    auto& p = *b.program;
    b.go("/a");
    ASSERT_TRUE(p.wait_for_title("A - Sorvel"));
    b.go("/b");
    ASSERT_TRUE(p.wait_for_title("B - Sorvel"));
    // Written with the session once b is there.
    ASSERT_TRUE(Program::wait_until([&] {
        auto entries = parse_tab_history(p.read_store(TAB_HISTORY_FILE).value_or(""));
        return entries && entries->size() == 1 && entries->front().url == b.server.url("/b") &&
               !entries->front().state.empty();
    }));
    p.close_request();
    ASSERT_EQ(p.wait_exit(), 0);

    ASSERT_TRUE(b.start("B - Sorvel"));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#back"));
    EXPECT_TRUE(p.wait_for_title("A - Sorvel"));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#fwd"));
    EXPECT_TRUE(p.wait_for_title("B - Sorvel"));
    // session.json keeps its own form.
    auto session = parse_session(p.read_store(SESSION_FILE).value_or(""));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->tabs, std::vector<std::string>{b.server.url("/b")});
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
