// The window and its chrome page, driven with the keyboard and the mouse as a
// user would, on the real program.

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {


bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// The middle of tab i of the strip (0-based), and of its close button, as the chrome page lays them out.
std::optional<PageElement> strip_element(Program const& p, std::string const& selector, std::size_t i)
{
    std::optional<PageElement> found;
    p.wait_for_page(Page::Chrome, selector, [&](PageQuery const& q) {
        auto shown = q.shown();
        if (shown.size() <= i)
            return false;
        found = shown[i];
        return true;
    });
    return found;
}

void click_tab(Program const& p, std::size_t i, int button = 1)
{
    auto tab = strip_element(p, "#tablist .tab", i);
    ASSERT_TRUE(tab) << "no tab " << i;
    p.click(tab->center_x(), tab->center_y(), button);
}

void click_tab_close(Program const& p, std::size_t i)
{
    auto x = strip_element(p, "#tablist .tab .x", i);
    ASSERT_TRUE(x) << "no close button on tab " << i;
    p.click(x->center_x(), x->center_y());
}

struct Chrome {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Chrome(Env env = {}, std::string settings_extra = {})
    {
        server.add("/inicio", test_page("Inicio"));
        server.add("/dos", test_page("Dos"));
        server.add("/rojo", test_page("Rojo", "", "body{background:#ff0000}"));
        // Each x the page gets is counted in its title.
        server.add("/video", test_page("Video", "<button id=b style='width:100%;height:100%'>pantalla</button>"
                                           "<script>let n=0;b.onclick=()=>document.documentElement.requestFullscreen();"
                                           "addEventListener('keydown',e=>{if(e.key==='x'){document.exitFullscreen();"
                                           "document.title='x'+(++n)}})</script>"));
        program = std::make_unique<Program>(std::move(env));
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"" + settings_extra + "}");
    }

    bool start()
    {
        return program->start() && program->wait_for_title("Inicio - Sorvel") && program->wait_for_chrome();
    }

    // Shortcuts belong to the chrome page, so it gets the focus first: a
    // click on the empty bookmarks bar.
    void chrome_key(std::string const& keys) const
    {
        program->click(600, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key(keys);
    }

    // Types an address into the address field and loads it.
    void go(std::string const& path) const
    {
        chrome_key("ctrl+l");
        program->type(server.url(path));
        program->key("Return");
    }

    std::optional<Session> session() const { return parse_session(program->read_store("session.json").value_or("")); }

    std::size_t tab_count() const
    {
        auto s = session();
        return s ? s->tabs.size() : 0;
    }

    Rgb at(std::string const& shot_name, int x, int y) const
    {
        auto shot = screenshot_dir() / shot_name;
        program->screenshot(shot);
        auto g = program->geometry();
        return Program::pixel(shot, g.x + x, g.y + y);
    }
};


}  // namespace

TEST(ChromeE2E, AddressFieldAndTabs)
{
    REQUIRE_DISPLAY();
    Chrome c;
    ASSERT_TRUE(c.start());
    auto& p = *c.program;

    c.go("/dos");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    ASSERT_TRUE(Program::wait_until([&] { return c.session() && c.session()->tabs[0] == c.server.url("/dos"); }));
    p.screenshot(screenshot_dir() / "direccion.png");

    c.chrome_key("ctrl+t");
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 2 && c.session()->active == 1; }));
    c.chrome_key("ctrl+t");
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 3; }));
    p.screenshot(screenshot_dir() / "tres_pestanas.png");

    // A click selects, a middle click closes, Ctrl+W closes the active tab.
    ASSERT_TRUE(p.wait_for_count(Page::Chrome, "#tablist .tab", 3));
    click_tab(p, 0);
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel"));
    EXPECT_TRUE(Program::wait_until([&] { return c.session()->active == 0; }));
    click_tab(p, 2, 2);
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 2; }));
    EXPECT_EQ(p.title(), "Dos - Sorvel");
    c.chrome_key("ctrl+w");
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 1; }));
    EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    // The last tab gives way to a new home-page tab: one tab again, another one.
    auto last = strip_element(p, "#tablist .tab", 0);
    ASSERT_TRUE(last);
    click_tab_close(p, 0);
    EXPECT_TRUE(p.wait_for_page(Page::Chrome, "#tablist .tab", [&](PageQuery const& q) {
        auto shown = q.shown();
        return shown.size() == 1 && shown[0].attr("data-id") != last->attr("data-id");
    }));
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    EXPECT_TRUE(Program::wait_until([&] { return c.tab_count() == 1; }));

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// Leaving the window for another one and coming back keeps the keyboard,
// and what was typed, in the address field.
TEST(ChromeE2E, TheAddressFieldKeepsTheFocusAcrossAWindowSwitch)
{
    REQUIRE_DISPLAY();
    Chrome c;
    c.server.add("/inicio", test_page("Inicio", "<script>addEventListener('keydown',e=>document.title='tecla:'+e.key)</script>"));
    ASSERT_TRUE(c.start());
    auto& p = *c.program;
    c.chrome_key("ctrl+l");
    p.type("abc");

    Program other;
    other.write_store("settings.json", R"({"home":")" + c.server.url("/dos") + "\"}");
    ASSERT_TRUE(other.start());
    other.activate();
    ASSERT_TRUE(Program::wait_until([&] {
        return trimmed(run_command({"xdotool", "getactivewindow"}).out) == other.window();
    }));
    p.activate();
    {
        // The page the other window covered is drawn again.
        auto g = p.geometry();
        EXPECT_TRUE(p.wait_for_screen(screenshot_dir() / "vuelta.png", [&](auto const& shot) {
            return Program::pixel(shot, g.x + 300, g.y + 150) == Rgb{255, 255, 255};
        }));
    }
    ASSERT_TRUE(p.wait_for_page(Page::Chrome, "#addr", [](PageQuery const& q) {
        return q.focus && !q.elements.empty() && q.elements[0].focused && q.elements[0].value == "abc";
    }));
    p.type("d");
    p.key("Return");
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = c.session();
        return s && s->tabs.size() == 1 && s->tabs[0].find("q=abcd") != std::string::npos;
    })) << c.session().value_or(Session{}).tabs.at(0);
    EXPECT_EQ(p.title().find("tecla:"), std::string::npos) << p.title();

    other.close_request();
    EXPECT_EQ(other.wait_exit(), 0);
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ChromeE2E, F11FromTheChromeAndFromThePage)
{
    REQUIRE_DISPLAY();
    Chrome c;
    c.server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
    ASSERT_TRUE(c.start());
    auto& p = *c.program;

    // Maximise with the button, then F11 in the chrome page and back.
    ASSERT_TRUE(p.click_element(Page::Chrome, "#wx"));
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    c.chrome_key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    ASSERT_TRUE(Program::wait_until([&] { return p.geometry().width == 1600 && p.geometry().height == 1000; }));
    // The chrome is gone and the page fills the monitor.
    auto shot = screenshot_dir() / "pantalla_completa.png";
    EXPECT_TRUE(Program::wait_until([&] {
        p.screenshot(shot);
        return Program::pixel(shot, 5, 5) == Rgb{255, 0, 0} && Program::pixel(shot, 1594, 994) == Rgb{255, 0, 0};
    }));
    // F11 inside the page leaves again, back to the maximised window.
    p.click(800, 500);
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    EXPECT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));

    // A double click on the empty strip restores; the minimise button minimises.
    auto strip = p.wait_for_element(Page::Chrome, "#drag");
    ASSERT_TRUE(strip);
    p.double_click(strip->center_x(), strip->center_y());
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    strip = p.wait_for_element(Page::Chrome, "#drag");
    ASSERT_TRUE(strip);
    p.double_click(strip->center_x(), strip->center_y());
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#wx"));
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    ASSERT_TRUE(p.click_element(Page::Chrome, "#wn"));
    EXPECT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_HIDDEN"); }));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ChromeE2E, PageFullscreenRequests)
{
    REQUIRE_DISPLAY();
    Chrome c;
    ASSERT_TRUE(c.start());
    auto& p = *c.program;
    c.go("/video");
    ASSERT_TRUE(p.wait_for_title("Video - Sorvel"));

    // The page's own request enters, its exit leaves.
    p.click(600, 400);
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    p.key("x");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));

    // After F11, the page leaving its element's full screen leaves the window in it.
    p.click(600, 400);
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    p.key("x");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    p.click(800, 500);
    // Pressed until the page has it (the click gives it the keyboard when it lands).
    ASSERT_TRUE(Program::wait_until([&] {
        p.key("x");
        return p.wait_for_title("x3 - Sorvel", 500ms) || p.title() == "x4 - Sorvel" || p.title() == "x5 - Sorvel";
    }));
    // The page's exit request is handled by now or just after it: a short look proves it left nothing.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"));
    p.key("F11");
    EXPECT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ChromeE2E, EdgesResizeTheWindow)
{
    REQUIRE_DISPLAY();
    Chrome c;
    ASSERT_TRUE(c.start());
    auto& p = *c.program;
    struct Case {
        char const* name;
        int x, y;  // grab point, relative to the window, from its size
        int dx, dy;
        bool grows_width, grows_height;
    };
    auto g = p.geometry();
    // Drag outward by 40 pixels from each edge.
    Case const cases[] = {
        {"abajo", g.width / 2, g.height - 2, 0, 40, false, true},
        {"derecha", g.width - 2, g.height / 2, 40, 0, true, false},
        {"izquierda", 2, g.height / 2, -40, 0, true, false},
        {"rn", g.width / 2, 0, 0, -40, false, true},
        {"rw", 1, 1, -40, -40, true, true},
        {"re", g.width - 2, 1, 40, -40, true, true},
    };
    // Keep room on every side of the screen.
    run_command({"xdotool", "windowmove", p.window(), "200", "200"});
    run_command({"xdotool", "windowsize", p.window(), "1000", "600"});
    ASSERT_TRUE(Program::wait_until([&] { return p.geometry().width == 1000 && p.geometry().height == 600; }));
    // The program has laid the window out again, edge strips and all, once the chrome page has its width.
    ASSERT_TRUE(p.wait_for_page(Page::Chrome, "#tabs", [](PageQuery const& q) {
        return !q.elements.empty() && q.elements[0].width == 1000;
    }));
    for (auto const& k : cases) {
        auto before = p.geometry();
        ASSERT_TRUE(p.wait_for_page(Page::Chrome, "#tabs", [&](PageQuery const& q) {
            return !q.elements.empty() && q.elements[0].width == before.width;
        })) << k.name;
        int x = k.x * before.width / g.width, y = k.y * before.height / g.height;
        if (k.x == g.width - 2)
            x = before.width - 2;
        if (k.y == g.height - 2)
            y = before.height - 2;
        p.drag(x, y, x + k.dx, y + k.dy);
        ASSERT_TRUE(Program::wait_until([&] {
            auto after = p.geometry();
            return (!k.grows_width || after.width >= before.width + 30) &&
                   (!k.grows_height || after.height >= before.height + 30);
        }, 5s)) << k.name;
    }
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ChromeE2E, PageStartsRightBelowTheChrome)
{
    REQUIRE_DISPLAY();
    struct Case {
        char const* name;
        Env env;
        std::string settings;
        int chrome;
    } const cases[] = {
        {"barra", {}, "", 108},
        {"sin_barra", {}, R"(,"show_bookmarks_bar":false)", 80},
        {"escala_2", {{"GDK_SCALE", "2"}}, "", 216},
    };
    for (auto const& k : cases) {
        Chrome c(k.env, k.settings);
        c.server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
        ASSERT_TRUE(c.program->start());
        ASSERT_TRUE(c.program->wait_for_title("Inicio - Sorvel"));
        auto g = c.program->geometry();
        EXPECT_TRUE(c.program->wait_for_screen(screenshot_dir() / (std::string("cromo_") + k.name + ".png"),
                                               [&](auto const& shot) {
                                                   return Program::pixel(shot, g.x + 300, g.y + k.chrome) ==
                                                              Rgb{255, 0, 0} &&
                                                          Program::pixel(shot, g.x + 300, g.y + k.chrome - 1) !=
                                                              Rgb{255, 0, 0};
                                               }))
            << k.name;
        c.program->close_request();
        EXPECT_EQ(c.program->wait_exit(), 0);
    }
}

TEST(ChromeE2E, LightAndDarkColours)
{
    REQUIRE_DISPLAY();
    struct Case {
        char const* name;
        Env env;
        Rgb strip;
    } const cases[] = {
        {"claro", {}, {207, 212, 218}},
        {"oscuro", {{"GTK_THEME", "Adwaita:dark"}}, {16, 18, 20}},
    };
    for (auto const& k : cases) {
        Chrome c(k.env);
        ASSERT_TRUE(c.program->start());
        ASSERT_TRUE(c.program->wait_for_title("Inicio - Sorvel"));
        // The empty part of the tab strip.
        EXPECT_TRUE(Program::wait_until([&] { return c.at(std::string("tema_") + k.name + ".png", 700, 20) == k.strip; }))
            << k.name;
        c.program->close_request();
        EXPECT_EQ(c.program->wait_exit(), 0);
    }
}

TEST(ChromeE2E, EdgeProbe)
{
    REQUIRE_DISPLAY();
    Chrome c(Env{{"SORVEL_DEMO", "borde"}, {"SORVEL_DEBUG", ""}});
    ASSERT_TRUE(c.start());
    auto& p = *c.program;
    // The probe restores the maximised window, moves it to (20, 10) and looks
    // once it is there: every line describes the window at its new place.
    run_command({"wmctrl", "-i", "-r", p.window(), "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(Program::wait_until([&] { return has(p.wm_state(), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    auto log = [&] { return p.read_store("debug.log").value_or(""); };
    ASSERT_TRUE(Program::wait_until([&] { return log().find("[borde centro de la página]") != std::string::npos; },
                                    30s))
        << log();
    auto text = log();
    EXPECT_NE(text.find("tiras de borde creadas: true\n"), std::string::npos);
    EXPECT_NE(text.find("[borde medidas] cliente=(20,10) 1200x800\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[borde hijo 0] SorvelEdge visible=true rect=("), std::string::npos) << text;
    EXPECT_NE(text.find("WebKitWebView visible=true"), std::string::npos);
    for (auto edge : {"izquierda", "derecha", "abajo", "esquina inf. izq.", "esquina inf. der."})
        EXPECT_NE(text.find(std::string("[borde ") + edge + "] clase=SorvelEdge\n"), std::string::npos)
            << edge << "\n" << text;
    EXPECT_NE(text.find("[borde centro de la página] clase=WebKitWebView\n"), std::string::npos);
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ChromeE2E, ClicksSurvivePushesBetweenPressAndRelease)
{
    REQUIRE_DISPLAY();
    Chrome c;
    // A page that retitles itself all the time: every change is a push that
    // rebuilds the tab strip.
    c.server.add("/inicio", test_page("Inicio", "<script>let n=0;setInterval(()=>document.title='T'+(n++),20)</script>"));
    ASSERT_TRUE(c.program->start());
    auto& p = *c.program;
    ASSERT_TRUE(Program::wait_until([&] { return p.title().starts_with("T"); }));
    c.chrome_key("ctrl+t");
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 2 && c.session()->active == 1; }));
    // The press is held on purpose: pushes land between it and the release.
    auto slow_click = [&](std::optional<PageElement> const& target, int button) {
        ASSERT_TRUE(target);
        run_command({"xdotool", "mousemove", "--window", p.window(), std::to_string(target->center_x()),
                     std::to_string(target->center_y()), "mousedown", std::to_string(button)});
        std::this_thread::sleep_for(300ms);
        run_command({"xdotool", "mouseup", std::to_string(button)});
    };
    ASSERT_TRUE(p.wait_for_count(Page::Chrome, "#tablist .tab", 2));
    slow_click(strip_element(p, "#tablist .tab", 0), 1);
    EXPECT_TRUE(Program::wait_until([&] { return c.session()->active == 0; }));
    slow_click(strip_element(p, "#tablist .tab .x", 1), 1);
    EXPECT_TRUE(Program::wait_until([&] { return c.tab_count() == 1; }));
    ASSERT_TRUE(p.wait_for_count(Page::Chrome, "#tablist .tab", 1));
    slow_click(p.wait_for_element(Page::Chrome, "#newtab"), 1);
    ASSERT_TRUE(Program::wait_until([&] { return c.tab_count() == 2; }));
    slow_click(strip_element(p, "#tablist .tab", 1), 2);
    EXPECT_TRUE(Program::wait_until([&] { return c.tab_count() == 1; }));
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
