// Popups of the real program: the windows pages open, what the user and the
// pages can do with them, and what they never change.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <sstream>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The one popup window, once there is exactly one.
std::optional<std::string> wait_for_popup(Program const& program)
{
    std::optional<std::string> found;
    Program::wait_until([&] {
        auto ids = popup_windows(program);
        if (ids.size() == 1)
            found = ids.front();
        return ids.size() == 1;
    });
    return found;
}

// A click into the opener page, whose click handler opens the popup.
std::optional<std::string> open_popup(Program const& program)
{
    program.activate();
    program.click(300, 400);
    return wait_for_popup(program);
}

bool wait_for_name(std::string const& id, std::string const& name)
{
    return Program::wait_until([&] { return window_name(id) == name; });
}

// The client area on the screen: xwininfo, since xdotool places a framed
// window by its frame.
Program::Geometry geometry_of(std::string const& id)
{
    auto out = run_command({"xwininfo", "-id", id}).out;
    Program::Geometry g;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        int value = std::atoi(line.c_str() + colon + 1);
        auto key = line.substr(0, colon);
        if (key.find("Absolute upper-left X") != std::string::npos)
            g.x = value;
        else if (key.find("Absolute upper-left Y") != std::string::npos)
            g.y = value;
        else if (key.find("Width") != std::string::npos)
            g.width = value;
        else if (key.find("Height") != std::string::npos)
            g.height = value;
    }
    return g;
}

void click_in(std::string const& id, int x, int y)
{
    run_command({"xdotool", "windowactivate", "--sync", id});
    run_command({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
}

std::vector<std::string> session_tabs(Program const& program)
{
    auto session = parse_session(program.read_store("session.json").value_or(""));
    return session ? session->tabs : std::vector<std::string>{};
}

// An opener page: a click anywhere in it runs `action`.
std::string opener(std::string const& title, std::string const& action)
{
    return test_page(title, "<div id=d style='width:100%;height:100%;background:#0a0'></div>", "") +
           "<script>d.onclick = () => { " + action + " };</script>";
}

// A popup page that shows its inner size and whether it may open a window.
std::string sized_page()
{
    return test_page("cargando",
                     "<button id=x style='position:fixed;left:0;top:0;width:80px;height:30px'>cerrar</button>",
                     "body{background:#0000ff}") +
           "<script>x.onclick = () => window.close();"
           "const show = () => document.title = innerWidth + 'x' + innerHeight + ' ' + String(window.open('/otra'));"
           "onresize = show; show();</script>";
}

}  // namespace

TEST(PopupsE2E, ALinkWithATargetOpensAWindowOfItsOwnTitledByItsPage)
{
    REQUIRE_DISPLAY();
    // A screen large enough for the window at twice the size.
    VirtualDisplay big("2400x2000x24");
    ASSERT_TRUE(big.ok()) << big.error();
    struct Case {
        char const* name;
        Env env;
        int scale;
    } const cases[] = {{"escala_1", {{"DISPLAY", big.name()}}, 1},
                       {"escala_2", {{"DISPLAY", big.name()}, {"GDK_SCALE", "2"}}, 2}};
    for (auto const& k : cases) {
        // The popup's page waits until the test lets it go, so that its window is seen before it has a title.
        PageServer server;
        server.add_held("/retenida", test_page("Página emergente", "", "body{background:#0000ff}"));
        server.add("/abre",
                   test_page("Abre", "<a target=_blank href='" + server.url("/retenida") +
                                         "' style='display:block;width:100%;height:100%;background:#0a0'>x</a>"));
        Program program(k.env);
        program.write_store("settings.json", R"({"home":")" + server.url("/abre") + "\"}");
        ASSERT_TRUE(program.start()) << k.name;
        ASSERT_TRUE(program.wait_for_title("Abre - Sorvel")) << program.title();
        program.activate();
        program.click(300 * k.scale, 400 * k.scale);
        auto popup = wait_for_popup(program);
        ASSERT_TRUE(popup) << k.name;
        EXPECT_EQ(window_name(*popup), "Sorvel");
        auto icon = [](std::string const& id) {
            auto text = run_command({"xprop", "-id", id, "_NET_WM_ICON"}).out;
            return text.substr(text.find('='));
        };
        EXPECT_EQ(icon(*popup).substr(0, 40), icon(program.window()).substr(0, 40));
        EXPECT_GT(icon(*popup).size(), 1000u) << "the main window's icon";
        ASSERT_TRUE(server.wait_for_request("/retenida"));
        auto g = geometry_of(*popup);
        EXPECT_EQ(g.width, 520 * k.scale) << k.name;
        EXPECT_EQ(g.height, 720 * k.scale) << k.name;
        program.screenshot(screenshot_dir() / (std::string("emergente_sin_titulo_") + k.name + ".png"));
        server.release("/retenida");
        EXPECT_TRUE(wait_for_name(*popup, "Página emergente")) << window_name(*popup);
        program.screenshot(screenshot_dir() / (std::string("emergente_") + k.name + ".png"));
        EXPECT_EQ(program.title(), "Abre - Sorvel");
        EXPECT_EQ(session_tabs(program), std::vector<std::string>{server.url("/abre")}) << "the tab strip is unchanged";
        program.close_request();
        EXPECT_EQ(program.wait_exit(), 0);
    }
}

TEST(PopupsE2E, WindowOpenGivesTheSizeAskedForAndTheWindowFollowsItsPageAndTheUser)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/emergente", sized_page());
    server.add("/abre", opener("Abre", "window.open('/emergente', '', 'width=400,height=300')"));
    server.add("/inicio", test_page("Inicio"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    program.write_store("session.json", R"({"tabs":[")" + server.url("/abre") + R"("],"active":0})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Abre - Sorvel")) << program.title();

    // The inner size asked for; the popup's own window.open gets nothing.
    auto popup = open_popup(program);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(wait_for_name(*popup, "400x300 null")) << window_name(*popup);
    auto g = geometry_of(*popup);
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 300);
    EXPECT_EQ(popup_windows(program).size(), 1u);

    // The page fills the window the user gives it.
    run_command({"xdotool", "windowsize", "--sync", *popup, "600", "450"});
    EXPECT_TRUE(wait_for_name(*popup, "600x450 null")) << window_name(*popup);
    g = geometry_of(*popup);
    EXPECT_TRUE(program.wait_for_screen(screenshot_dir() / "emergente_agrandada.png", [&](auto const& shot) {
        return Program::pixel(shot, g.x + g.width - 2, g.y + g.height - 2) == Rgb{0, 0, 255} &&
               Program::pixel(shot, g.x + 300, g.y + g.height / 2) == Rgb{0, 0, 255};
    })) << g.x << "," << g.y << " " << g.width << "x" << g.height;

    // window.close() in the page closes it.
    click_in(*popup, 40, 15);
    EXPECT_TRUE(Program::wait_until([&] { return popup_windows(program).empty(); }));

    // So does the window's close button.
    popup = open_popup(program);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(wait_for_name(*popup, "400x300 null")) << window_name(*popup);
    run_command({"wmctrl", "-i", "-c", *popup});
    EXPECT_TRUE(Program::wait_until([&] { return popup_windows(program).empty(); }));
    EXPECT_TRUE(program.running());

    // A popup outlives the tab that opened it.
    popup = open_popup(program);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(wait_for_name(*popup, "400x300 null")) << window_name(*popup);
    program.activate();
    // The tab's close button: the home page takes its place.
    ASSERT_TRUE(program.click_element(Page::Chrome, "#tablist .tab .x"));
    ASSERT_TRUE(program.wait_for_title("Inicio - Sorvel")) << program.title();
    EXPECT_TRUE(Program::wait_until([&] { return session_tabs(program) == std::vector<std::string>{server.url("/inicio")}; }));
    // Staying is nothing to see: watched for half a second.
    EXPECT_FALSE(Program::wait_until([&] { return popup_windows(program) != std::vector<std::string>{*popup}; }, 500ms));
    ASSERT_EQ(popup_windows(program), std::vector<std::string>{*popup});
    EXPECT_EQ(window_name(*popup), "400x300 null");
    program.screenshot(screenshot_dir() / "emergente_sin_pestana.png");
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
}

TEST(PopupsE2E, APopupCommandsNothingAndTheProgramEndsWithPopupsOpen)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/emergente", test_page("Emergente", "", "body{background:#0000ff}") + R"(<script>
      const texts = ['{"cmd":"new"}', '{"cmd":"winclose"}', '{"cmd":"newprivate"}', '__close__', '__click', '__f11',
                     '__fs:1'];
      const channels = [
        t => window.ipc.postMessage(t),
        t => window.webkit.messageHandlers.ipc.postMessage(t),
        t => opener.ipc.postMessage(t),
        t => opener.webkit.messageHandlers.ipc.postMessage(t),
        t => document.dispatchEvent(new CustomEvent('sorvel-ipc', {detail: t})),
        t => opener.document.dispatchEvent(new CustomEvent('sorvel-ipc', {detail: t})),
      ];
      for (let i = 0; i < 50; ++i)
        for (const t of texts)
          for (const c of channels)
            try { c(t); } catch (e) { }
      setTimeout(() => document.title = 'Hecho', 300);
    </script>)");
    server.add("/abre", opener("Abre", "window.open('/emergente')"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/abre") + "\"}");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Abre - Sorvel")) << program.title();
    auto popup = open_popup(program);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(wait_for_name(*popup, "Hecho")) << window_name(*popup);
    // Its messages are all sent by now and none is to have an effect: watched while the loop
    // handles them.
    EXPECT_FALSE(Program::wait_until([&] {
        return !program.running() || popup_windows(program).size() != 1 || !program.wm_state().empty() ||
               session_tabs(program).size() != 1;
    }, 1500ms));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(popup_windows(program), std::vector<std::string>{*popup});
    EXPECT_EQ(session_tabs(program), std::vector<std::string>{server.url("/abre")});
    EXPECT_EQ(program.wm_state(), std::vector<std::string>{}) << "the main window did not go full screen";
    program.screenshot(screenshot_dir() / "emergente_hostil.png");

    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    for (auto store : {"session.json", "history.json"}) {
        auto text = program.read_store(store).value_or("");
        EXPECT_NE(text.find(server.url("/abre")), std::string::npos) << store << ": " << text;
        EXPECT_EQ(text.find("/emergente"), std::string::npos) << store << ": " << text;
    }
}

// A popup of a private tab lives in the private profile: what it stores never
// reaches the normal one. A private tab opens on the built-in home page, out
// on the internet, so the program runs in a network of its own, where only
// its pages are served.
TEST(PopupsE2E, APrivateTabsPopupIsPrivate)
{
    REQUIRE_DISPLAY();
    if (run_command({"unshare", "--user", "--map-root-user", "--net", "true"}).exit_code != 0 ||
        run_command({"python3", "-c", "import http.server"}).exit_code != 0)
        GTEST_SKIP() << "no private network namespace, or no python3 to serve pages in it";
    TempDir site;
    site.write("pone.html", test_page("espera", "<script>document.cookie = 'secreto=1; max-age=86400; path=/';"
                                                "document.title = 'Puesta';</script>"));
    site.write("mira.html", test_page("espera", "<script>document.title = document.cookie || 'sin galleta'</script>"));
    site.write("abre.html", opener("Abre", "window.open('/pone.html')"));
    std::string const base = "http://127.0.0.1:8765/";
    std::string const serve = "ip link set lo up && cd '" + site.path().string() +
                              "' && (timeout 300 python3 -m http.server 8765 --bind 127.0.0.1 >/dev/null 2>&1 &)"
                              " && sleep 1 && exec \"$0\"";
    Program program({}, {"unshare", "--user", "--map-root-user", "--net", "sh", "-c", serve});
    program.write_store("settings.json", R"({"home":")" + base + "mira.html\"}");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("sin galleta - Sorvel")) << program.title();
    auto go = [&](std::string const& url) {
        program.activate();
        program.click(600, 94);
        EXPECT_TRUE(program.wait_for_focus(Page::Chrome));
        program.key("ctrl+l");
        EXPECT_TRUE(program.wait_for_page(Page::Chrome, "#addr", [](PageQuery const& q) {
            return q.focus && !q.elements.empty() && q.elements[0].focused;
        }));
        program.type(url);
        program.key("Return");
    };

    // A private tab from the menu, sent to the opener page.
    ASSERT_TRUE(program.click_element(Page::Chrome, "#menu"));
    ASSERT_TRUE(program.click_element(Page::Overlay, "button.item", 1, "Nueva pestaña privada"));
    ASSERT_TRUE(Program::wait_until([&] { return program.title() != "sin galleta - Sorvel"; })) << program.title();
    // Its first page fails at once, and the focus its error page then takes goes first.
    EXPECT_TRUE(Program::wait_until([&] {
        auto t = program.title();
        return t.starts_with("No se puede acceder") || t.starts_with("La conexión segura");
    })) << program.title();
    go(base + "abre.html");
    ASSERT_TRUE(program.wait_for_title("Abre - Sorvel")) << program.title();
    auto popup = open_popup(program);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(wait_for_name(*popup, "Puesta")) << window_name(*popup);
    program.screenshot(screenshot_dir() / "emergente_privada.png");

    // The private tab sees what its popup stored; the normal tab does not.
    go(base + "mira.html");
    EXPECT_TRUE(program.wait_for_title("secreto=1 - Sorvel")) << program.title();
    ASSERT_TRUE(program.click_element(Page::Chrome, "#tablist .tab"));
    ASSERT_TRUE(program.wait_for_title("sin galleta - Sorvel")) << program.title();
    go(base + "mira.html?otra");
    // The same title as before: the new page is there once the field shows it and its tab has stopped loading.
    EXPECT_TRUE(program.wait_for_page(Page::Chrome, "#addr, #tablist .tab.on .spin", [&](PageQuery const& q) {
        return q.elements.size() == 1 && q.elements[0].value == base + "mira.html?otra";
    }));
    EXPECT_TRUE(program.wait_for_title("sin galleta - Sorvel")) << program.title();
    program.screenshot(screenshot_dir() / "emergente_privada_normal.png");
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
    ::kill(-program.pid(), SIGKILL);  // the page server

    for (auto const& entry : std::filesystem::recursive_directory_iterator(program.data_dir())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).value_or("").find("secreto"), std::string::npos) << entry.path();
        }
    }
}
