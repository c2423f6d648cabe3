// A page's alert, confirm and prompt on the real program: a huge text leaves
// the browser free, a frame's dialog names the frame's site, and a background
// tab's dialog waits until its tab is shown.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

struct Browser {
    PageServer server;
    std::unique_ptr<Program> program;

    explicit Browser(std::string const& home_path)
    {
        program = std::make_unique<Program>();
        program->write_store("settings.json", R"({"home":")" + server.url(home_path) + "\"}");
    }
    Program& p() { return *program; }

    std::size_t tab_count() const
    {
        auto s = parse_session(program->read_store("session.json").value_or(""));
        return s ? s->tabs.size() : 0;
    }
};

}  // namespace

// Twenty million characters: the dialog shows its beginning at once, and the
// window still does what the user asks while it is open.
TEST(DialogsE2E, AHugeAlertLeavesTheWindowResponsive)
{
    REQUIRE_DISPLAY();
    Browser b("/enorme");
    b.server.add("/enorme",
                 test_page("Enorme", "<script>onload=()=>setTimeout(()=>alert('x'.repeat(20e6)),300)</script>"));
    b.server.add("/otra", test_page("Otra"));
    ASSERT_TRUE(b.p().start());
    auto alert = window_named("Mensaje de 127.0.0.1");
    ASSERT_TRUE(alert) << "no dialog within the time";
    auto geometry = run_command({"xdotool", "getwindowgeometry", "--shell", *alert}).out;
    auto height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
    EXPECT_LT(height, 1000) << geometry;

    b.p().activate();
    b.p().click(600, 94);
    EXPECT_TRUE(b.p().wait_for_focus(Page::Chrome)) << "the chrome page did not answer";
    b.p().key("ctrl+t");
    EXPECT_TRUE(Program::wait_until([&] { return b.tab_count() == 2; }, 10s)) << "the window did not answer";
    b.p().kill_now();
}

// A frame of another site that asks is named by its own site, not the page's.
TEST(DialogsE2E, AFramesDialogNamesTheFramesSite)
{
    REQUIRE_DISPLAY();
    PageServer other;
    other.add("/marco", test_page("Marco", "<script>onload=()=>setTimeout(()=>alert('Hola del marco'),300)</script>"));
    auto frame = "http://localhost:" + other.url("/marco").substr(std::string("http://127.0.0.1:").size());
    Browser b("/pagina");
    b.server.add("/pagina", test_page("Pagina", "<iframe src='" + frame + "'></iframe>"));
    ASSERT_TRUE(b.p().start());
    auto alert = window_named("Mensaje de ");
    ASSERT_TRUE(alert);
    EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", *alert}).out), "Mensaje de localhost");
    b.p().kill_now();
}

// A tab opened in the background asks while another is in front: nothing
// shows over the tab in front until the asking tab is selected.
TEST(DialogsE2E, ABackgroundTabsDialogWaitsUntilItsTabIsShown)
{
    REQUIRE_DISPLAY();
    auto silent = bind_loopback(0, 16);
    std::string const signal = "http://127.0.0.1:" + std::to_string(silent.port) + "/aviso.png";
    Browser b("/inicio");
    b.server.add("/inicio", test_page("Inicio", "<a id=l href=/fondo style='display:block;font-size:60px'>fondo</a>"));
    // Just before it asks, the page reaches for an image, which tells the
    // test that its question is on the way.
    b.server.add("/fondo", test_page("Fondo", "<script>onload=()=>setTimeout(()=>{new Image().src='" + signal +
                                                  "';setTimeout(()=>alert('Hola de fondo'),200)},500)</script>"));
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(b.p().wait_for_chrome());
    b.p().click(60, 108 + 35, 2);  // a middle click: the link in a background tab
    ASSERT_TRUE(Program::wait_until([&] { return b.tab_count() == 2; })) << "no background tab";
    ASSERT_TRUE(Program::wait_until([&] {
        pollfd p{silent.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    })) << "the background page never got to ask";
    EXPECT_FALSE(window_named("Mensaje de", 2500ms)) << "the dialog showed over the tab in front";
    EXPECT_EQ(b.p().title(), "Inicio - Sorvel");

    b.p().click(6 + 212 + 90, 18);  // the second tab
    EXPECT_TRUE(window_named("Mensaje de 127.0.0.1")) << "the dialog never came with its tab";
    ::close(silent.fd);
    b.p().kill_now();
}

// A popup's pages are named by their site too.
TEST(DialogsE2E, APopupsDialogNamesItsSite)
{
    REQUIRE_DISPLAY();
    Browser b("/abre");
    b.server.add("/abre", test_page("Abre", "<script>onclick=()=>window.open('/emergente','','width=400,height=300')"
                                            "</script>"));
    b.server.add("/emergente",
                 test_page("Emergente", "<script>onload=()=>setTimeout(()=>alert('Hola de la ventana'),300)</script>"));
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Abre - Sorvel"));
    b.p().activate();
    b.p().click(300, 400);
    auto alert = window_named("Mensaje de ");
    ASSERT_TRUE(alert);
    EXPECT_EQ(trimmed(run_command({"xdotool", "getwindowname", *alert}).out), "Mensaje de 127.0.0.1");
    b.p().kill_now();
}
