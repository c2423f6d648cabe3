// The overlay panel and the site permissions on the real program, driven
// with the mouse and the keyboard as a user would.

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"
#include "support/permission_bar.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The red of the test pages; the edge strips along the window's sides tint
// the pixels under them a little.
bool reddish(Rgb c) { return c.r > 240 && c.g < 10 && c.b < 10; }
constexpr int TOOLBAR_Y = 58;
constexpr int LOCK_X = 170;      // second round button of the address box
constexpr int RELOAD_X = 101;    // third toolbar button
constexpr int NEW_TAB_X = 233;   // the "+" right after a single tab

struct Rect {
    int x, y, width, height;
};

std::string crop_geometry(Rect r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// The average colour of a part of a screenshot.
Rgb mean_colour(std::filesystem::path const& png, Rect r)
{
    auto out = run_command({"convert", png.string(), "-crop", crop_geometry(r), "+repage", "-scale", "1x1!", "-depth",
                            "8", "txt:-"})
                   .out;
    Rgb c;
    if (auto at = out.find("0,0: ("); at != std::string::npos)
        std::sscanf(out.c_str() + at + 6, "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

// The home page: red, so that the white panels stand out; it reports its
// width when the zoom changes it, and the keys it receives.
std::string const HOME = test_page(
    "Inicio", "<script>onresize=()=>document.title='w'+innerWidth;"
              "addEventListener('keydown',e=>document.title='tecla:'+e.key)</script>",
    "body{background:#ff0000}");

// Asks for the location at load; the title tells what the page saw first
// (the permission state) and then what the request gave. Without a location
// service an allowed request ends in "position unavailable".
std::string const GEO_PAGE = test_page(
    "espera",
    "<script>navigator.permissions.query({name:'geolocation'}).then(s=>{const q=s.state;"
    "navigator.geolocation.getCurrentPosition(()=>document.title=q+'/concedido',"
    "e=>document.title=q+'/'+(e.code===1?'denegado':e.code===2?'concedido':'error'+e.code))},"
    "()=>document.title='sin consulta')</script>",
    "body{background:#ff0000}");

// Asks for notifications from a click, the only way the engine accepts.
std::string const NOTIFY_PAGE = test_page(
    "espera",
    "<script>let q='?';navigator.permissions.query({name:'notifications'})"
    ".then(s=>{q=s.state;document.title='lista:'+q},()=>document.title='lista:?');"
    "addEventListener('click',()=>Notification.requestPermission().then(r=>document.title=q+'/'+r))</script>",
    "body{background:#ff0000}");

// Screenshots taken only to be measured: one name per test, since tests may
// run side by side in several processes.
std::string scratch()
{
    return std::string("tmp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
}

struct Browser {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Browser(Env env = {}, std::string const& permissions = {}, std::optional<std::string> home = {})
    {
        server.add("/inicio", HOME);
        server.add("/geo", GEO_PAGE);
        server.add("/notif", NOTIFY_PAGE);
        program = std::make_unique<Program>(std::move(env));
        program->write_store("settings.json", R"({"home":")" + home.value_or(server.url("/inicio")) + "\"}");
        if (!permissions.empty())
            program->write_store("permissions.json", permissions);
    }

    Program& p() { return *program; }

    bool start(std::string const& title = "Inicio - Sorvel")
    {
        return program->start() && (title.empty() || program->wait_for_title(title)) && wait_for_chrome();
    }

    // The chrome page has drawn its first state once the tab strip shows a tab.
    bool wait_for_chrome()
    {
        return Program::wait_until([&] {
            auto g = program->geometry();
            return Program::pixel(shot(scratch()), g.x + 96, g.y + 30) == Rgb{255, 255, 255};
        });
    }

    std::filesystem::path shot(std::string const& name) const
    {
        auto path = screenshot_dir() / name;
        program->screenshot(path);
        return path;
    }

    // Window-relative rectangles in screenshot coordinates.
    Rect on_screen(Rect r) const
    {
        auto g = program->geometry();
        return {g.x + r.x, g.y + r.y, r.width, r.height};
    }

    // Inside the menu, right-aligned 8 pixels from the edge, below the chrome:
    // the empty right half of its middle rows.
    Rect menu_area(int window_width) const { return {window_width - 200, 300, 150, 150}; }
    // Inside the site panel opened from the lock button: its heading and first rows.
    static constexpr Rect SITE_AREA{170, 120, 250, 250};

    // A panel is there when the part of the red page it covers is mostly white.
    bool shows_panel(Rect area, std::string const& name = scratch()) const
    {
        return mean_colour(shot(name), on_screen(area)).g > 150;
    }
    bool shows_page(Rect area, std::string const& name = scratch()) const
    {
        return reddish(mean_colour(shot(name), on_screen(area)));
    }
    bool wait_panel(Rect area) const { return Program::wait_until([&] { return shows_panel(area); }, 10s); }
    bool wait_gone(Rect area) const { return Program::wait_until([&] { return !shows_panel(area); }, 10s); }
    bool wait_page(Rect area) const { return Program::wait_until([&] { return shows_page(area); }, 10s); }

    int width() const { return program->geometry().width; }
    void click_menu() const { program->click(width() - 25, TOOLBAR_Y); }
    void click_lock() const { program->click(LOCK_X, TOOLBAR_Y); }

    void go(std::string const& url) const
    {
        program->click(600, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key("ctrl+l");
        program->type(url);
        program->key("Return");
    }

    bool wait_title_prefix(std::string const& prefix, std::chrono::milliseconds limit = 20s) const
    {
        return Program::wait_until([&] { return program->title().rfind(prefix, 0) == 0; }, limit);
    }

    // The home page's width in CSS pixels, as its title last reported it,
    // matches the window's width at this zoom factor.
    bool wait_page_zoom(double zoom) const
    {
        return Program::wait_until([&] {
            auto t = program->title();
            if (t.rfind("w", 0) != 0)
                return false;
            double css = std::atof(t.c_str() + 1);
            return std::abs(css - width() / zoom) < 2;
        }, 10s);
    }

    std::string permissions() const { return program->read_store("permissions.json").value_or("<ninguno>"); }
};

// Whether the permission bar is on screen now.
bool bar_shown(Program const& p)
{
    auto png = screenshot_dir() / "barra_permiso_sondeo.png";
    p.screenshot(png);
    return PermissionBar::in(p, png);
}

// Waits for the bar; its screenshot is left at `name`.
bool wait_bar(Program const& p, char const* name = "barra_permiso.png")
{
    return PermissionBar::wait(p, screenshot_dir() / name);
}

}  // namespace

TEST(SiteE2E, MenuOpensAtItsPlaceAndItsZoomButtonsZoomThePage)
{
    REQUIRE_DISPLAY();
    Browser b;
    ASSERT_TRUE(b.start());
    auto& p = b.p();
    int const w = b.width();
    int const left = w - 8 - 320;  // the menu's left edge

    b.click_menu();
    ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
    auto open = b.shot("menu_abierto.png");
    // Right-aligned 8 pixels from the edge, just below the chrome: the red
    // page shows left of it, right of it and below it.
    EXPECT_PRED1(reddish, mean_colour(open, b.on_screen({w - 340, 200, 10, 200})));
    EXPECT_PRED1(reddish, mean_colour(open, b.on_screen({w - 7, 200, 3, 200})));
    EXPECT_PRED1(reddish, mean_colour(open, b.on_screen({w - 300, 570, 250, 100})));
    // Its border: the top line right under the toolbar, the left one 328 pixels from the edge.
    Rgb const border{201, 209, 217};
    EXPECT_EQ(mean_colour(open, b.on_screen({w - 300, 80, 150, 1})), border);
    EXPECT_EQ(mean_colour(open, b.on_screen({w - 328, 200, 1, 200})), border);

    // Its own button closes it again.
    b.click_menu();
    ASSERT_TRUE(b.wait_page(b.menu_area(w)));

    // The zoom buttons zoom the page and leave the panel open. What the
    // panel's label then says is the page's own business (pages_dom_test).
    b.click_menu();
    ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
    int const zoom_y = 80 + 6 + 36 + 36 + 13 + 20;
    p.click(left + 288, zoom_y);  // zi
    ASSERT_TRUE(b.wait_page_zoom(1.1)) << p.title();
    p.click(left + 288, zoom_y);
    ASSERT_TRUE(b.wait_page_zoom(1.2)) << p.title();
    EXPECT_TRUE(b.shows_panel(b.menu_area(w)));
    b.shot("menu_zoom_120.png");

    // A panel opened again works on the same tab's zoom.
    b.click_menu();
    ASSERT_TRUE(b.wait_page(b.menu_area(w)));
    b.click_menu();
    ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
    p.click(left + 186, zoom_y);  // zo
    ASSERT_TRUE(b.wait_page_zoom(1.1)) << p.title();
    p.click(left + 238, zoom_y);  // zv: back to 100 %
    ASSERT_TRUE(b.wait_page_zoom(1.0)) << p.title();
    EXPECT_TRUE(b.shows_panel(b.menu_area(w)));

    // Escape closes it and the page has the keyboard again.
    p.key("Escape");
    ASSERT_TRUE(b.wait_page(b.menu_area(w)));
    p.key("k");
    EXPECT_TRUE(p.wait_for_title("tecla:k - Sorvel")) << p.title();

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(SiteE2E, EachWayOfClosingTheMenu)
{
    REQUIRE_DISPLAY();
    Browser b;
    ASSERT_TRUE(b.start());
    auto& p = b.p();
    int const w = b.width();
    auto tabs = [&] {
        auto s = parse_session(p.read_store("session.json").value_or(""));
        return s ? s->tabs.size() : 0u;
    };

    struct Case {
        char const* name;
        std::function<void()> act;
    } const cases[] = {
        {"escape", [&] { p.key("Escape"); }},
        {"clic en la página", [&] { p.click(400, 500); }},
        {"otro panel", [&] {
             b.click_lock();
             ASSERT_TRUE(b.wait_panel(Browser::SITE_AREA));
             EXPECT_TRUE(b.wait_page(b.menu_area(w)));
             b.shot("menu_a_sitio.png");
             p.key("Escape");
             ASSERT_TRUE(b.wait_page(Browser::SITE_AREA));
         }},
        {"pestaña nueva", [&] {
             p.click(NEW_TAB_X, 18);  // the "+" after the one tab
             ASSERT_TRUE(Program::wait_until([&] { return tabs() == 2; }));
         }},
        {"tamaño de la ventana", [&] {
             run_command({"xdotool", "windowsize", p.window(), "1300", "820"});
             ASSERT_TRUE(Program::wait_until([&] { return b.width() == 1300; }));
         }},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        b.click_menu();
        ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
        k.act();
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(b.wait_gone(b.menu_area(w)));
        EXPECT_TRUE(b.wait_gone(b.menu_area(b.width())));
    }

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// The six selects of an https page, worked with the keyboard: Tab moves
// from the certificate row through them in order, the arrow keys change them.
TEST(SiteE2E, SitePanelOfAnHttpsPageSetsAndClearsDecisions)
{
    REQUIRE_DISPLAY();
    auto const address = "https://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/";
    Browser b({}, R"({"127.0.0.1":{"camera":"block"}})", address);
    ASSERT_TRUE(b.start(""));
    auto& p = b.p();

    // The failed load shows the error page: the panel shows as a change of it.
    ASSERT_TRUE(p.wait_for_title("No se puede acceder a 127.0.0.1 - Sorvel")) << p.title();
    std::this_thread::sleep_for(500ms);
    Rect const area = b.on_screen({170, 120, 320, 440});
    auto const blank = mean_colour(b.shot("sitio_sin_panel.png"), area);
    // A tooltip of the chrome may brush the area's edge: compare loosely.
    auto near_blank = [&] {
        auto c = mean_colour(b.shot(scratch()), area);
        return std::abs(c.r - blank.r) + std::abs(c.g - blank.g) + std::abs(c.b - blank.b) <= 6;
    };
    auto open_panel = [&] {
        b.click_lock();
        return Program::wait_until([&] { return !near_blank(); }, 10s);
    };
    auto close_panel = [&] {
        p.key("Escape");
        return Program::wait_until(near_blank, 10s);
    };
    ASSERT_TRUE(open_panel());
    EXPECT_TRUE(p.wait_for_element(Page::Overlay, "#root > *"));
    b.shot("panel_sitio_https.png");

    // The load failed, so the panel never calls the page secure: its
    // connection row is plain text and the first stop is the camera's select.
    for (int i = 0; i < 6; ++i) {
        p.key("Tab");
        p.key("Down");
    }
    // Camera was at "Bloquear", the last choice, and stays there.
    PermissionMap const all_set{{"127.0.0.1",
                                 {{"camera", "block"},
                                  {"clipboard", "allow"},
                                  {"geolocation", "allow"},
                                  {"microphone", "allow"},
                                  {"notifications", "allow"},
                                  {"sensors", "allow"}}}};
    EXPECT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == all_set; }, 10s))
        << b.permissions();

    // A new panel shows the stored choices: one step up gives camera
    // "Permitir" and every other kind "Preguntar", which removes it.
    ASSERT_TRUE(close_panel());
    ASSERT_TRUE(open_panel());
    EXPECT_TRUE(p.wait_for_element(Page::Overlay, "#root > *"));
    b.shot("panel_sitio_guardado.png");
    for (int i = 0; i < 6; ++i) {
        p.key("Tab");
        p.key("Up");
    }
    PermissionMap const camera_only{{"127.0.0.1", {{"camera", "allow"}}}};
    EXPECT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == camera_only; }, 10s))
        << b.permissions();

    // Camera back to "Preguntar": the host goes with its last decision.
    ASSERT_TRUE(close_panel());
    ASSERT_TRUE(open_panel());
    p.key("Tab");
    p.key("Up");
    EXPECT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == PermissionMap{}; }, 10s))
        << b.permissions();

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

// Stored decisions answer without a prompt, for the host that asks only.
TEST(SiteE2E, StoredDecisionsAnswerSilently)
{
    REQUIRE_DISPLAY();
    Browser b({}, R"({"127.0.0.1":{"geolocation":"allow","notifications":"block"},)"
                  R"("localhost":{"geolocation":"block","notifications":"allow"}})");
    ASSERT_TRUE(b.start());
    auto const port_of = [&](std::string const& url) { return url.substr(url.rfind(':')); };
    auto const localhost = [&](std::string const& path) { return "http://localhost" + port_of(b.server.url(path)); };
    struct Case {
        std::string url;
        bool click;
        std::string expected;
    } const cases[] = {
        {b.server.url("/geo"), false, "granted/concedido"},
        {localhost("/geo"), false, "/denegado"},
        {b.server.url("/notif"), true, "/denied"},
        {localhost("/notif"), true, "granted/granted"},
    };
    auto const before = b.permissions();
    for (auto const& k : cases) {
        SCOPED_TRACE(k.url);
        b.go(k.url);
        if (k.click) {
            ASSERT_TRUE(b.wait_title_prefix("lista:")) << b.p().title();
            b.p().click(600, 500);
        }
        bool prompted = false;
        EXPECT_TRUE(Program::wait_until([&] {
            prompted = prompted || bar_shown(b.p());
            auto t = b.p().title();
            return t.find(k.expected + " - Sorvel") != std::string::npos;
        }, 15s)) << b.p().title();
        EXPECT_FALSE(prompted || bar_shown(b.p()));
    }
    EXPECT_EQ(b.permissions(), before);
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// Without a decision the bar asks; with "Recordar esta decisión" unticked
// its answer holds for that request only, and the page gets its whole area
// back once it is answered.
TEST(SiteE2E, PromptAnswersOneRequestAndStoresNothing)
{
    REQUIRE_DISPLAY();
    Browser b({}, R"({"127.0.0.1":{"camera":"allow"}})");
    ASSERT_TRUE(b.start());
    struct Case {
        char const* path;
        char const* answer;  // a button of the bar
        char const* expected;
    } const cases[] = {
        {"/geo", "Permitir", "prompt/concedido"},
        {"/geo", "Bloquear", "prompt/denegado"},
        {"/notif", "Permitir", "prompt/granted"},
        {"/notif", "Bloquear", "prompt/denied"},
    };
    auto const before = b.permissions();
    bool first = true;
    for (auto const& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " " + k.answer);
        b.go(b.server.url(k.path));
        if (std::string(k.path) == "/notif") {
            ASSERT_TRUE(b.wait_title_prefix("lista:prompt")) << b.p().title();
            b.p().click(600, 500);
        }
        ASSERT_TRUE(wait_bar(b.p(), first ? "aviso_permiso.png" : "barra_permiso.png"));
        first = false;
        PermissionBar::click(b.p(), "Recordar");
        PermissionBar::click(b.p(), k.answer);
        EXPECT_TRUE(b.p().wait_for_title(std::string(k.expected) + " - Sorvel")) << b.p().title();
        // The bar is gone and the page's red reaches up to the chrome again.
        auto const g = b.p().geometry();
        EXPECT_TRUE(b.p().wait_for_screen(screenshot_dir() / "barra_respondida.png", [&](auto const& png) {
            return !PermissionBar::in(b.p(), png) &&
                   reddish(Program::pixel(png, g.x + 300, g.y + PermissionBar::TOP + 2));
        }, 5s));
        EXPECT_EQ(b.permissions(), before);
    }
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// "Bloquear" with the box left ticked is the site's answer from then on: the
// page is not asked again after a reload nor after a restart, and the
// settings page lists it.
TEST(SiteE2E, ARememberedBlockHoldsAfterReloadAndRestart)
{
    REQUIRE_DISPLAY();
    Browser b;
    ASSERT_TRUE(b.start());
    b.go(b.server.url("/notif"));
    ASSERT_TRUE(b.wait_title_prefix("lista:prompt")) << b.p().title();
    b.p().click(600, 500);
    ASSERT_TRUE(wait_bar(b.p(), "aviso_permiso_recordar.png"));
    PermissionBar::click(b.p(), "Bloquear");
    EXPECT_TRUE(b.p().wait_for_title("prompt/denied - Sorvel")) << b.p().title();
    EXPECT_TRUE(Program::wait_until([&] { return b.permissions() == "{\n  \"127.0.0.1\": {\n    \"notifications\": \"block\"\n  }\n}"; }, 5s))
        << b.permissions();

    // The engine keeps its own idea of the notification state a page
    // queries; what counts is the request's answer, given without a prompt.
    auto asked_again = [&](char const* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(b.wait_title_prefix("lista:")) << b.p().title();
        b.p().click(600, 500);
        bool prompted = false;
        EXPECT_TRUE(Program::wait_until([&] {
            prompted = prompted || bar_shown(b.p());
            return b.p().title().find("/denied - Sorvel") != std::string::npos;
        }, 15s)) << b.p().title();
        EXPECT_FALSE(prompted);
    };
    b.p().key("F5");
    asked_again("recarga");

    b.p().close_request();
    ASSERT_EQ(b.p().wait_exit(), 0);
    ASSERT_TRUE(b.start(""));
    ASSERT_TRUE(b.wait_for_chrome());
    b.go(b.server.url("/notif"));
    asked_again("reinicio");

    // The Permisos section (fourth in the navigation) shows the decision.
    b.p().key("ctrl+j");
    ASSERT_TRUE(b.p().wait_for_title("Descargas - Sorvel")) << b.p().title();
    std::this_thread::sleep_for(500ms);
    b.p().click(80, 302);
    std::this_thread::sleep_for(1s);
    b.shot("permiso_recordado_en_configuracion.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// A decision made in the site panel of a plain http page answers the next
// request, and "Preguntar" brings the prompt back.
TEST(SiteE2E, SitePanelDecisionsReachThePage)
{
    REQUIRE_DISPLAY();
    Browser b({}, R"({"127.0.0.1":{"geolocation":"block"}})");
    b.server.add("/inicio", GEO_PAGE);
    ASSERT_TRUE(b.start(""));
    auto& p = b.p();
    ASSERT_TRUE(p.wait_for_title("prompt/denegado - Sorvel")) << p.title();
    EXPECT_FALSE(bar_shown(p));

    // Here the connection row is no button: Tab reaches the camera first.
    auto location_select = [&] {
        b.click_lock();
        ASSERT_TRUE(b.wait_panel(Browser::SITE_AREA));
        for (int i = 0; i < 3; ++i)
            p.key("Tab");
    };
    location_select();
    if (HasFatalFailure())
        return;
    b.shot("panel_sitio_http.png");
    p.key("Up");  // "Permitir"
    PermissionMap const allowed{{"127.0.0.1", {{"geolocation", "allow"}}}};
    ASSERT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == allowed; }, 10s))
        << b.permissions();
    p.key("Escape");
    ASSERT_TRUE(b.wait_page(Browser::SITE_AREA));
    p.click(RELOAD_X, TOOLBAR_Y);
    ASSERT_TRUE(p.wait_for_title("granted/concedido - Sorvel")) << p.title();
    EXPECT_FALSE(bar_shown(p));

    location_select();
    if (HasFatalFailure())
        return;
    p.key("Up");  // "Preguntar"
    ASSERT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == PermissionMap{}; }, 10s))
        << b.permissions();
    p.click(RELOAD_X, TOOLBAR_Y);  // also closes the panel
    ASSERT_TRUE(wait_bar(p, "aviso_tras_preguntar.png"));
    // The panel is closed: the page shows where it was, below the bar.
    EXPECT_TRUE(b.wait_page(Rect{170, PermissionBar::TOP + PermissionBar::HEIGHT + 8, 250, 200}));
    PermissionBar::click(p, "Bloquear");
    EXPECT_TRUE(p.wait_for_title("prompt/denegado - Sorvel")) << p.title();
    // The bar remembers its answer unless told not to.
    PermissionMap const blocked{{"127.0.0.1", {{"geolocation", "block"}}}};
    EXPECT_TRUE(Program::wait_until([&] { return parse_permissions(b.permissions()) == blocked; }, 10s))
        << b.permissions();

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(SiteE2E, DemoOpensTheMenuAfterAWhile)
{
    REQUIRE_DISPLAY();
    Browser b(Env{{"SORVEL_DEMO", "menu"}});
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(b.start());
    int const w = b.width();
    // Closed at first (the page may take a moment to draw on a busy machine).
    EXPECT_TRUE(Program::wait_until([&] { return b.shows_page(b.menu_area(w)); }, 5s));
    ASSERT_TRUE(Program::wait_until([&] { return b.shows_panel(b.menu_area(w)); }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
    b.shot("demo_menu.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// What the panel covered is drawn again when it goes, and it stays drawn
// above the chrome while the window moves.
TEST(SiteE2E, RedrawAroundThePanel)
{
    REQUIRE_DISPLAY();
    Browser b;
    ASSERT_TRUE(b.start());
    auto& p = b.p();
    int const w = b.width();

    b.click_menu();
    ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
    p.click(400, 500);
    ASSERT_TRUE(b.wait_gone(b.menu_area(w)));
    EXPECT_TRUE(b.wait_page(b.menu_area(w))) << "the page under the panel was not redrawn";
    b.shot("clic_en_pagina.png");

    b.click_menu();
    ASSERT_TRUE(b.wait_panel(b.menu_area(w)));
    run_command({"xdotool", "windowmove", p.window(), "120", "60"});
    ASSERT_TRUE(Program::wait_until([&] { return p.geometry().x == 120; }));
    std::this_thread::sleep_for(1s);
    auto moved = b.shot("menu_tras_mover.png");
    EXPECT_TRUE(b.shows_panel(b.menu_area(w)));
    // The panel's top border, across the bookmarks bar.
    EXPECT_EQ(mean_colour(moved, b.on_screen({w - 300, 80, 150, 1})), (Rgb{201, 209, 217}))
        << "the chrome is drawn over the panel";

    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
