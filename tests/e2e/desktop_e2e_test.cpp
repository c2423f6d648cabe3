// Sorvel on the desktop it lives on: files handed over as plain paths (by a
// shell, xdg-open or a file manager), the desktop's dark style, larger text,
// full screen from a maximised window, and the language pages are told.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/e2e.h"
#include "support/processes.h"
#include "support/temp_dir.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The test runs in `folder`, as a user who started the program from there.
class InFolder {
public:
    explicit InFolder(std::filesystem::path const& folder)
        : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }

private:
    std::filesystem::path before_;
};

bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

TEST(DesktopE2E, PathsOpenTheirFilesAlsoThroughALaterStartFromAnotherFolder)
{
    REQUIRE_DISPLAY();
    TempDir first, second;
    first.write("fichero.html", test_page("Fichero local"));
    second.write("sub/otro fichero.html", test_page("Otro fichero"));
    Program p;
    {
        InFolder here(first.path());
        ASSERT_TRUE(p.start({"fichero.html"}));
    }
    EXPECT_TRUE(p.wait_for_title("Fichero local - Sorvel")) << p.title();
    {
        InFolder there(second.path());
        EXPECT_EQ(p.run_again({"sub/otro fichero.html"}), 0);
    }
    EXPECT_TRUE(p.wait_for_title("Otro fichero - Sorvel")) << p.title();
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(DesktopE2E, PagesAreToldSpanishUnderTheCLocale)
{
    REQUIRE_DISPLAY();
    TempDir dir;
    auto page = dir.write("lengua.html",
                          test_page("", "<script>let n='';try{n=new Intl.NumberFormat(navigator.language).format(1.5)}"
                                        "catch(e){n='error'}document.title=navigator.language+' '+n</script>"));
    Program p(Env{{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}});
    ASSERT_TRUE(p.start({page.string()}));
    EXPECT_TRUE(p.wait_for_title("es-ES 1,5 - Sorvel")) << p.title();
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// GNOME's dark style, as its settings store holds it: the interface and the
// pages are dark from the start, and follow when the user turns it off.
TEST(DesktopE2E, GnomesDarkStyleIsFollowedFromTheStartAndOnAChange)
{
    REQUIRE_DISPLAY();
    TempDir config, dir;
    auto keyfile = config.write("glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
    auto page = dir.write("estilo.html",
                          test_page("", "<script>let m=matchMedia('(prefers-color-scheme: dark)');"
                                        "let show=()=>document.title='oscuro '+m.matches;show();"
                                        "m.addEventListener('change',show)</script>"));
    Program p(Env{{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config.path().string()}});
    ASSERT_TRUE(p.start({page.string()}));
    EXPECT_TRUE(p.wait_for_title("oscuro true - Sorvel")) << p.title();
    // The tab strip's colour, dark and then light again.
    auto strip_is = [&](char const* name, bool dark) {
        auto shot = screenshot_dir() / name;
        auto g = p.geometry();
        return p.wait_for_screen(shot, [&](auto const& png) {
            auto c = Program::pixel(png, g.x + g.width - 300, g.y + 4);
            return dark ? (c.r < 60 && c.g < 60 && c.b < 60) : (c.r > 180 && c.g > 180 && c.b > 180);
        });
    };
    EXPECT_TRUE(strip_is("estilo_oscuro.png", true)) << "see estilo_oscuro.png";

    // The settings store is rewritten as GNOME's settings do it.
    auto written = keyfile.string() + ".nuevo";
    {
        std::ofstream out(written);
        out << "[org/gnome/desktop/interface]\ncolor-scheme='default'\n";
    }
    std::filesystem::rename(written, keyfile);
    EXPECT_TRUE(p.wait_for_title("oscuro false - Sorvel")) << p.title();
    EXPECT_TRUE(strip_is("estilo_claro_tras_cambio.png", false)) << "see estilo_claro_tras_cambio.png";
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// With text half as large again, the chrome is half as high again: the
// toolbar and the bookmarks bar stay whole above the page.
TEST(DesktopE2E, LargerTextMakesTheChromeTaller)
{
    REQUIRE_DISPLAY();
    TempDir dir;
    auto page = dir.write("rojo.html", test_page("Rojo", "", "body{background:#ff0000}"));
    Program p(Env{{"GDK_DPI_SCALE", "1.5"}});
    ASSERT_TRUE(p.start({page.string()}));
    ASSERT_TRUE(p.wait_for_title("Rojo - Sorvel"));
    auto shot = screenshot_dir() / "texto_grande.png";
    auto g = p.geometry();
    auto red = [](Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; };
    EXPECT_TRUE(p.wait_for_screen(shot,
                                  [&](auto const& png) {
                                      return red(Program::pixel(png, g.x + g.width / 2, g.y + 166)) &&
                                             !red(Program::pixel(png, g.x + g.width / 2, g.y + 150));
                                  }))
        << "see " << shot;
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// F11 from a maximised window and back, then the window restored: it comes
// back to the size and place it had before it was maximised.
TEST(DesktopE2E, FullScreenFromMaximisedKeepsTheNormalPlace)
{
    REQUIRE_DISPLAY();
    Program p;
    ASSERT_TRUE(p.start({"about:blank"}));
    run_command({"wmctrl", "-i", "-r", p.window(), "-e", "0,200,100,900,600"});
    ASSERT_TRUE(Program::wait_until(
        [&] {
            auto g = p.geometry();
            return g.x == 200 && g.y == 100 && g.width == 900 && g.height == 600;
        },
        5s));
    // The window system has placed the window, but the program, still busy
    // with its start, may not have heard of it yet: maximised before that,
    // it never learns the normal place it is to come back to. A question to
    // its pages is answered only after the events before it.
    ASSERT_TRUE(p.query(Page::Chrome, "body"));
    run_command({"wmctrl", "-i", "-r", p.window(), "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    p.activate();
    p.click(450, 400);  // the keyboard in the page, as a user's click puts it
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    std::this_thread::sleep_for(300ms);  // let the window system settle before the key
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] {
        auto state = p.wm_state();
        return !has(state, "_NET_WM_STATE_FULLSCREEN") && has(state, "_NET_WM_STATE_MAXIMIZED_VERT");
    }));
    run_command({"wmctrl", "-i", "-r", p.window(), "-b", "remove,maximized_vert,maximized_horz"});
    EXPECT_TRUE(Program::wait_until(
        [&] {
            auto g = p.geometry();
            return g.x == 200 && g.y == 100 && g.width == 900 && g.height == 600;
        },
        10s))
        << p.geometry().x << "," << p.geometry().y << " " << p.geometry().width << "x" << p.geometry().height;
    // The chrome is laid out for the size it came back to.
    EXPECT_TRUE(p.wait_for_page(Page::Chrome, "body", [](PageQuery const& q) {
        return !q.elements.empty() && q.elements[0].width == 900;
    }));
    p.screenshot(screenshot_dir() / "restaurada_tras_pantalla_completa.png");
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
