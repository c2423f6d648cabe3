// The window, the address field and the tab strip as a new user meets them,
// on the real program: what the field shows after closing and selecting,
// Escape, clicks into it after full screen and with a panel open, leaving
// full screen back to the window's place, a strip of many tabs, the
// permission question of a background tab, and the titles of the visits.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/stores.h"
#include "support/e2e.h"
#include "support/permission_bar.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr int FIELD_Y = 58;
constexpr int FIELD_X = 400;

bool has(std::vector<std::string> const& atoms, std::string const& atom)
{
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// Pages that say in their title which key reached them last.
std::string keyed_page(std::string const& title)
{
    return test_page(title, "<script>addEventListener('keydown',e=>document.title='tecla:'+e.key)</script>");
}

struct Window {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Window(std::string settings_extra = {})
    {
        server.add("/inicio", keyed_page("Inicio"));
        server.add("/dos", keyed_page("Dos"));
        server.add("/tres", keyed_page("Tres"));
        program = std::make_unique<Program>();
        program->write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"" + settings_extra + "}");
    }

    Program& p() { return *program; }

    bool start(std::string const& title = "Inicio - Sorvel")
    {
        return program->start() && program->wait_for_title(title) && program->wait_for_chrome();
    }

    // The address field has the keyboard (and shows `value`, when given).
    bool field_focused(std::optional<std::string> value = std::nullopt) const
    {
        return program->wait_for_page(Page::Chrome, "#addr", [&](PageQuery const& q) {
            return q.focus && !q.elements.empty() && q.elements[0].focused &&
                   (!value || q.elements[0].value == *value);
        });
    }

    // What the address field shows, once it shows `value`.
    bool field_shows(std::string const& value) const
    {
        return program->wait_for_page(Page::Chrome, "#addr", [&](PageQuery const& q) {
            return !q.elements.empty() && q.elements[0].value == value;
        });
    }

    // The keyboard has left the chrome page (for the page of the tab).
    bool chrome_unfocused() const
    {
        return program->wait_for_page(Page::Chrome, "body", [](PageQuery const& q) { return !q.focus; });
    }

    // Tab i of the strip, once the strip has that many.
    void click_tab(std::size_t i) const
    {
        std::optional<PageElement> tab;
        program->wait_for_page(Page::Chrome, "#tablist .tab", [&](PageQuery const& q) {
            auto shown = q.shown();
            if (shown.size() > i)
                tab = shown[i];
            return tab.has_value();
        });
        ASSERT_TRUE(tab) << "no tab " << i;
        program->click(tab->center_x(), tab->center_y());
    }

    // Enter in the field: waits for the load it starts, of one of `paths`.
    void enter_field_and_wait(std::vector<std::string> const& paths)
    {
        auto asked = [&] {
            std::size_t n = 0;
            for (auto const& path : paths)
                n += server.hits(path);
            return n;
        };
        auto before = asked();
        enter_field();
        EXPECT_TRUE(Program::wait_until([&] { return asked() > before; }, 10s)) << "Enter loaded nothing";
    }

    bool fullscreen_reached() const
    {
        return Program::wait_until([&] {
            auto g = program->geometry();
            return has(program->wm_state(), "_NET_WM_STATE_FULLSCREEN") && g.width == 1600 && g.height == 1000;
        });
    }

    std::optional<Session> session() const { return parse_session(program->read_store("session.json").value_or("")); }

    std::size_t tab_count() const
    {
        auto s = session();
        return s ? s->tabs.size() : 0;
    }

    bool active_is(std::size_t position) const
    {
        return Program::wait_until([&] {
            auto s = session();
            return s && s->active == position;
        });
    }

    // The address field of the chrome page gets the keyboard and the click.
    void click_field() const { program->click(FIELD_X, FIELD_Y); }

    // Loads what the field shows: a click into it, Enter.
    void enter_field() const
    {
        click_field();
        EXPECT_TRUE(field_focused());
        program->key("Return");
    }

    // The chrome page's own keys, with the keyboard there first: a click on
    // the empty bookmarks bar.
    void chrome_key(std::string const& keys) const
    {
        program->click(FIELD_X, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key(keys);
    }

    void go(std::string const& path) const
    {
        click_field();
        EXPECT_TRUE(field_focused());
        program->type(server.url(path));
        program->key("Return");
    }

    // In a tab whose page may still be finishing its load: Ctrl+L tells the
    // model of the field's focus at once, so the load's end cannot take the
    // keyboard back to the page while the address is typed.
    void go_in_new_tab(std::string const& path) const
    {
        program->key("ctrl+l");
        EXPECT_TRUE(field_focused());
        program->type(server.url(path));
        program->key("Return");
    }

    std::filesystem::path shot(std::string const& name) const
    {
        auto path = screenshot_dir() / name;
        program->screenshot(path);
        return path;
    }

    void close()
    {
        program->close_request();
        EXPECT_EQ(program->wait_exit(), 0);
    }
};

}  // namespace

// Ctrl+W from the field used to leave the closed tab's address in it, also
// after a click into the page, and Enter then loaded the closed tab's page.
TEST(WindowE2E, TheFieldShowsTheActiveTabAfterCloseAndSelect)
{
    REQUIRE_DISPLAY();
    Window w;
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    w.go("/dos");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel"));
    w.chrome_key("ctrl+t");
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    w.go_in_new_tab("/tres");
    ASSERT_TRUE(p.wait_for_title("Tres - Sorvel"));

    w.click_field();
    ASSERT_TRUE(w.field_focused());
    p.key("ctrl+w");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel"));
    ASSERT_TRUE(Program::wait_until([&] { return w.tab_count() == 1; }));
    EXPECT_TRUE(w.field_shows(w.server.url("/dos")));
    w.shot("campo_tras_cerrar.png");
    p.click(600, 400);  // into the page
    EXPECT_TRUE(w.chrome_unfocused());
    w.enter_field_and_wait({"/dos", "/tres"});
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel"));
    EXPECT_EQ(w.server.hits("/tres"), 1u) << "the closed tab's page loaded again";
    EXPECT_TRUE(Program::wait_until([&] { return w.session()->tabs.at(0) == w.server.url("/dos"); }));

    // A select from the focused field shows the selected tab's address.
    w.chrome_key("ctrl+t");
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    w.click_field();
    ASSERT_TRUE(w.field_focused());
    w.click_tab(0);
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel"));
    EXPECT_TRUE(w.field_shows(w.server.url("/dos")));
    w.enter_field_and_wait({"/dos", "/inicio"});
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel"));
    EXPECT_TRUE(Program::wait_until([&] {
        auto s = w.session();
        return s && s->tabs.size() == 2 && s->tabs.at(0) == w.server.url("/dos");
    }));
    w.close();
}

// Escape (once the suggestions are closed) gives up the typed text and hands
// the keyboard back to the page.
TEST(WindowE2E, EscapeInTheFieldRestoresTheAddressAndFocusesThePage)
{
    REQUIRE_DISPLAY();
    Window w;
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    w.click_field();
    ASSERT_TRUE(w.field_focused());
    p.type("algo escrito");
    ASSERT_TRUE(w.field_focused("algo escrito"));
    // The first Escape closes the suggestions under the field and keeps the
    // text; the second gives it up.
    ASSERT_TRUE(p.wait_for_page(Page::Overlay, ".srow", [](PageQuery const& q) { return !q.elements.empty(); }));
    p.key("Escape");
    EXPECT_TRUE(w.field_focused("algo escrito"));
    p.key("Escape");
    EXPECT_TRUE(w.field_shows(w.server.url("/inicio")));
    EXPECT_TRUE(w.chrome_unfocused());
    w.shot("campo_escape.png");
    p.type("k");
    EXPECT_TRUE(p.wait_for_title("tecla:k - Sorvel", 5s)) << p.title();
    w.enter_field_and_wait({"/inicio"});
    EXPECT_TRUE(Program::wait_until([&] { return w.session()->tabs.at(0) == w.server.url("/inicio"); }));
    w.close();
}

// After F11 and back, a click into the field used to place the caret in the
// old address, and the typed address was appended to it.
TEST(WindowE2E, AClickIntoTheFieldAfterFullScreenSelectsItAll)
{
    REQUIRE_DISPLAY();
    Window w;
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    w.click_field();
    ASSERT_TRUE(w.field_focused());
    // F11 from the toolbar enters full screen, and a second F11 leaves it
    // again without a click into the page in between.
    p.key("F11");
    ASSERT_TRUE(w.fullscreen_reached());
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    ASSERT_TRUE(p.wait_for_element(Page::Chrome, "#addr"));
    w.go("/dos");
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    w.shot("campo_tras_f11.png");
    w.close();
}

// With the menu open, a click into the field closes it and the typing goes
// into the field, not into the page.
TEST(WindowE2E, AClickIntoTheFieldClosesThePanelAndKeepsTheKeyboard)
{
    REQUIRE_DISPLAY();
    Window w;
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    ASSERT_TRUE(p.click_element(Page::Chrome, "#menu"));
    ASSERT_TRUE(p.wait_for_element(Page::Overlay, "button.item"));
    w.shot("menu_antes_del_campo.png");
    w.go("/dos");
    EXPECT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    EXPECT_FALSE(p.query(Page::Overlay, "body"));
    w.shot("menu_cerrado_por_el_campo.png");
    w.close();
}

// Leaving full screen, by F11 or by the page, used to put the window in the
// corner of the screen.
TEST(WindowE2E, LeavingFullScreenPutsTheWindowBack)
{
    REQUIRE_DISPLAY();
    Window w;
    w.server.add("/video",
                 test_page("Video", "<button id=b style='width:100%;height:100%'>pantalla</button>"
                                    "<script>b.onclick=()=>document.documentElement.requestFullscreen();"
                                    "addEventListener('keydown',e=>{if(e.key==='x')document.exitFullscreen()})"
                                    "</script>"));
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    run_command({"wmctrl", "-i", "-r", p.window(), "-e", "0,200,100,900,600"});
    ASSERT_TRUE(Program::wait_until([&] {
        auto g = p.geometry();
        return g.x == 200 && g.y == 100 && g.width == 900 && g.height == 600;
    }, 5s));
    auto before = p.geometry();
    auto same_place = [&] {
        return Program::wait_until([&] {
            auto g = p.geometry();
            return g.x == before.x && g.y == before.y && g.width == before.width && g.height == before.height;
        }, 5s);
    };

    p.click(450, 300);
    p.key("F11");
    ASSERT_TRUE(w.fullscreen_reached());
    p.key("F11");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    EXPECT_TRUE(same_place()) << p.geometry().x << "," << p.geometry().y << " " << p.geometry().width << "x"
                              << p.geometry().height;

    w.go("/video");
    ASSERT_TRUE(p.wait_for_title("Video - Sorvel"));
    p.click(450, 300);
    ASSERT_TRUE(w.fullscreen_reached());
    p.key("x");
    ASSERT_TRUE(Program::wait_until([&] { return !has(p.wm_state(), "_NET_WM_STATE_FULLSCREEN"); }));
    EXPECT_TRUE(same_place()) << p.geometry().x << "," << p.geometry().y << " " << p.geometry().width << "x"
                              << p.geometry().height;
    w.shot("vuelta_de_pantalla_completa.png");
    w.close();
}

// Forty tabs: at 1200 and at 480 pixels the active tab and the + button stay
// in the strip, the wheel reaches the first tab, and every select and new tab
// brings the active one into view.
TEST(WindowE2E, FortyTabsStayWithinReach)
{
    REQUIRE_DISPLAY();
    for (int width : {1200, 480}) {
        SCOPED_TRACE(width);
        std::string tabs;
        for (int i = 0; i < 40; ++i)
            tabs += std::string(i ? "," : "") + "\"" + "http://127.0.0.1:1/t" + std::to_string(i) + "\"";
        Window w(R"(,"restore_session":true)");
        w.server.add("/ultima", keyed_page("Ultima"));
        tabs += ",\"" + w.server.url("/ultima") + "\"";
        w.program->write_store("session.json", R"({"tabs":[)" + tabs + R"(],"active":40})");
        ASSERT_TRUE(w.start("Ultima - Sorvel"));
        auto& p = w.p();
        run_command({"xdotool", "windowsize", p.window(), std::to_string(width), "600"});
        ASSERT_TRUE(Program::wait_until([&] { return p.geometry().width == width; }, 5s));
        std::string prefix = "cuarenta_" + std::to_string(width);

        // The strip's parts as the chrome page lays them out: the active tab
        // lies wholly within the strip's visible part, and the + button
        // between the strip and the window buttons, inside the window.
        struct Strip {
            PageElement list, active, first, plus, buttons;
        };
        auto strip = [&] {
            std::optional<Strip> found;
            auto q = p.query(Page::Chrome, "#tablist, #tablist .tab, #newtab, #ctl");
            if (!q)
                return found;
            Strip s;
            int parts = 0;
            bool first = true;
            for (auto const& e : q->elements) {
                if (e.id == "tablist")
                    s.list = e, ++parts;
                else if (e.id == "newtab")
                    s.plus = e, ++parts;
                else if (e.id == "ctl")
                    s.buttons = e, ++parts;
                else if (e.has_class("tab")) {
                    if (first)
                        s.first = e, first = false, ++parts;
                    if (e.has_class("on"))
                        s.active = e, ++parts;
                }
            }
            if (parts == 5)
                found = s;
            return found;
        };
        auto within = [](PageElement const& e, PageElement const& box) {
            return e.x >= box.x && e.x + e.width <= box.x + box.width;
        };
        auto active_shown = [&](std::string const& name) {
            bool shown = Program::wait_until([&] {
                auto s = strip();
                return s && s->list.width < width && within(s->active, s->list) && s->plus.visible &&
                       s->plus.x >= s->list.x + s->list.width && s->plus.x + s->plus.width <= s->buttons.x;
            }, 5s);
            w.shot(name);
            return shown;
        };
        // The last tab is active and in view, and so is the + button.
        EXPECT_TRUE(active_shown(prefix + "_ultima.png"));

        // The wheel takes the strip back to its first tab, which a click selects.
        auto list = strip();
        ASSERT_TRUE(list);
        run_command({"xdotool", "mousemove", "--window", p.window(), std::to_string(list->list.x + 54),
                     std::to_string(list->list.center_y()), "click", "--repeat", "100", "--delay", "10", "4"});
        ASSERT_TRUE(Program::wait_until([&] {
            auto s = strip();
            return s && within(s->first, s->list);
        }, 5s));
        w.shot(prefix + "_inicio.png");
        auto first = strip();
        ASSERT_TRUE(first);
        p.click(first->first.center_x(), first->first.center_y());
        EXPECT_TRUE(w.active_is(0));
        EXPECT_TRUE(active_shown(prefix + "_primera.png"));

        // The + button is where it belongs and opens a tab, shown at the end.
        ASSERT_TRUE(p.click_element(Page::Chrome, "#newtab"));
        ASSERT_TRUE(Program::wait_until([&] { return w.tab_count() == 42; })) << w.tab_count();
        EXPECT_TRUE(p.wait_for_title("Inicio - Sorvel"));
        EXPECT_TRUE(active_shown(prefix + "_nueva.png"));
        w.close();
    }
}

// The question of a page belongs to its tab: its bar is hidden while another
// tab is shown, back with its tab, and answered no (and not remembered) when
// the tab leaves the page or is closed.
TEST(WindowE2E, ThePermissionQuestionStaysWithItsTab)
{
    REQUIRE_DISPLAY();
    Window w;
    w.server.add("/ubicacion", test_page("Ubicacion", "<script>navigator.geolocation.getCurrentPosition("
                                                      "()=>document.title='permitido',"
                                                      "e=>document.title='error:'+e.code)</script>"));
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    auto const shot = [&](char const* name) { return screenshot_dir() / name; };
    auto const before = w.program->read_store("permissions.json");
    w.go("/ubicacion");
    ASSERT_TRUE(PermissionBar::wait(p, shot("permiso_pregunta.png"))) << "see permiso_pregunta.png";
    // No window of its own: the bar is part of the main window.
    EXPECT_TRUE(trimmed(run_command({"xdotool", "search", "--name", "Permiso del sitio"}).out).empty());

    w.chrome_key("ctrl+t");
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    EXPECT_TRUE(Program::wait_until([&] { return w.tab_count() == 2; }));
    EXPECT_TRUE(PermissionBar::wait(p, shot("permiso_otra_pestana.png"), false));
    w.click_tab(0);
    EXPECT_TRUE(PermissionBar::wait(p, shot("permiso_de_vuelta.png")));

    // Leaving the page answers the question: it is gone, not only hidden.
    w.go_in_new_tab("/dos");
    ASSERT_TRUE(p.wait_for_title("Dos - Sorvel")) << p.title();
    EXPECT_TRUE(PermissionBar::wait(p, shot("permiso_tras_salir.png"), false));

    // Closing the tab that asked answers it too; neither answer is kept.
    w.go("/ubicacion");
    ASSERT_TRUE(PermissionBar::wait(p, shot("permiso_pregunta.png")));
    w.chrome_key("ctrl+w");
    EXPECT_TRUE(PermissionBar::wait(p, shot("permiso_tras_cerrar.png"), false));
    EXPECT_EQ(w.program->read_store("permissions.json"), before);
    w.close();
}

// The engine empties the title when the next document commits, which it may
// report before that document's address: the visit of the page left kept an
// empty title.
TEST(WindowE2E, VisitsKeepTheTitlesOfTheirPages)
{
    REQUIRE_DISPLAY();
    Window w;
    w.server.add("/enlace", test_page("Con enlace", "<a id=a href='/dos' style='display:block;height:100%'>dos</a>"));
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    w.go("/enlace");
    ASSERT_TRUE(p.wait_for_title("Con enlace - Sorvel"));
    // The link, clicked again while its page may not be laid out yet.
    ASSERT_TRUE(Program::wait_until([&] {
        p.click(400, 400);
        return p.wait_for_title("Dos - Sorvel", 1s);
    }));
    w.close();
    auto history = parse_history(w.program->read_store("history.json").value_or(""));
    ASSERT_TRUE(history);
    ASSERT_GE(history->size(), 3u);
    EXPECT_EQ((*history)[0].url, w.server.url("/dos"));
    EXPECT_EQ((*history)[0].title, "Dos");
    EXPECT_EQ((*history)[1].url, w.server.url("/enlace"));
    EXPECT_EQ((*history)[1].title, "Con enlace");
    EXPECT_EQ((*history)[2].title, "Inicio");
}

// A tooltip of the chrome page used to come back at the next motion after
// the click on its button; a click ends it.
TEST(WindowE2E, ATooltipVanishesWithTheClick)
{
    REQUIRE_DISPLAY();
    Window w;
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    // The reload button; its tooltip opens below the pointer, over the white
    // bookmarks bar and page, as a dark box.
    int const x = 101, y = FIELD_Y;
    auto darkness = [&](std::string const& name) {
        auto path = w.shot(name);
        auto g = p.geometry();
        auto out = run_command({"convert", path.string(), "-crop",
                                "160x70+" + std::to_string(g.x + x - 20) + "+" + std::to_string(g.y + y + 12),
                                "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"})
                       .out;
        return 1.0 - std::atof(out.c_str());
    };
    auto hover = [&](int dx) {
        run_command({"xdotool", "mousemove", "--window", p.window(), std::to_string(x + dx), std::to_string(y)});
    };
    hover(0);
    ASSERT_TRUE(p.wait_for_page(Page::Chrome, "#reload:hover", [](PageQuery const& q) { return !q.elements.empty(); }));
    hover(1);
    ASSERT_TRUE(Program::wait_until([&] { return darkness("globo_visible.png") > 0.15; }, 5s));
    run_command({"xdotool", "click", "1"});
    // The hand moves a little after the click, as hands do: the pauses are its pace.
    for (int dx : {2, 3, 2}) {
        std::this_thread::sleep_for(150ms);
        hover(dx);
    }
    // Watched for two seconds, longer than a tooltip takes to come back.
    EXPECT_FALSE(Program::wait_until([&] { return darkness("globo_tras_el_clic.png") >= 0.05; }, 2s));
    w.close();
}

// Typing a location into the chooser of a file input made GTK complain about
// the releases of the keys, on the program's standard error.
TEST(WindowE2E, ChoosingAFileByItsPathIsQuiet)
{
    REQUIRE_DISPLAY();
    Window w;
    w.server.add("/archivo", test_page("Archivo", "<input id=f type=file style='width:100%;height:100%'>"
                                                  "<script>f.onchange=()=>document.title='elegido:'+f.files[0].name"
                                                  "</script>"));
    w.program->write_store("elegir.txt", "hola");
    auto chosen = w.program->data_dir() / "elegir.txt";
    ASSERT_TRUE(w.start());
    auto& p = w.p();
    w.go("/archivo");
    ASSERT_TRUE(p.wait_for_title("Archivo - Sorvel"));
    p.click(600, 400);
    std::string dialog;
    ASSERT_TRUE(Program::wait_until([&] {
        dialog = trimmed(
            run_command({"xdotool", "search", "--onlyvisible", "--name", "^(Elegir archivo|Select File)$"}).out);
        return !dialog.empty();
    }, 10s));
    dialog = dialog.substr(0, dialog.find('\n'));
    run_command({"xdotool", "windowactivate", "--sync", dialog});
    // The chooser is the toolkit's own window, which the probe does not read: its location
    // field opens at Ctrl+L and takes a moment to take keys, and the typed path to settle.
    run_command({"xdotool", "key", "ctrl+l"});
    std::this_thread::sleep_for(300ms);
    run_command({"xdotool", "type", "--delay", "20", chosen.string()});
    std::this_thread::sleep_for(300ms);
    w.shot("elegir_archivo.png");
    run_command({"xdotool", "key", "Return"});
    EXPECT_TRUE(p.wait_for_title("elegido:elegir.txt - Sorvel")) << p.title();
    w.close();
    EXPECT_EQ(p.errors().find("CRITICAL"), std::string::npos) << p.errors();
}
