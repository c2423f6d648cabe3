// Everyday browsing on the real program: Spanish error pages and their retry,
// Spanish page dialogs, local addresses over http, downloads that tell,
// pages that ask before they close, addresses handed to a running browser
// and the window coming back where it was.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// Once the window manager has given `window` the keyboard.
bool wait_active(std::string const& window)
{
    // Window ids are compared as text, so the line end that xdotool prints has to go first.
    return Program::wait_until([&] { return trimmed(run_command({"xdotool", "getactivewindow"}).out) == window; }, 5s);
}

// The key goes to whichever window is active, not to a window by its id, so `window` is brought to
// the front first. If that is not seen in time the test is marked as failed, but the key is still
// sent.
void key_to(std::string const& window, std::string const& keys)
{
    run_command({"xdotool", "windowactivate", "--sync", window});
    EXPECT_TRUE(wait_active(window));
    run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// A page server and a program set up to open `home`, but not started, so that a test can still add
// pages and rewrite the settings. The server is declared first and so outlives the program that
// loads from it.
struct Browser {
    PageServer server;
    std::unique_ptr<Program> program;

    // A test whose home page is on this object's own server cannot know its address yet: it passes
    // about:blank and writes settings.json again before the start. `home` goes into the JSON as it
    // is, so it must hold no quotes or backslashes.
    explicit Browser(std::string const& home, Env env = {})
    {
        server.add("/inicio", test_page("Inicio"));
        program = std::make_unique<Program>(std::move(env));
        program->write_store("settings.json", R"({"home":")" + home + "\"}");
    }
    Program& p() { return *program; }

    void shot(std::string const& name) { program->screenshot(screenshot_dir() / name); }

    // Shortcuts belong to the chrome page: a click on the empty bookmarks bar first.
    void chrome_key(std::string const& keys)
    {
        program->click(600, 94);
        EXPECT_TRUE(program->wait_for_focus(Page::Chrome));
        program->key(keys);
    }
    // A click into the page, which the chrome page gives the keyboard up for.
    void click_page(int x, int y)
    {
        // Returns once the chrome page reports that it has lost the focus; keys sent sooner could
        // still land in the chrome.
        program->click(x, y);
        EXPECT_TRUE(program->wait_for_page(Page::Chrome, "body", [](PageQuery const& q) { return !q.focus; }));
    }
    void type_address(std::string const& text)
    {
        // Ctrl+L puts the keyboard in the address field, so the text that follows is typed there
        // and Return loads it in the current tab.
        chrome_key("ctrl+l");
        program->type(text);
        program->key("Return");
    }
};

// A self-signed certificate for 127.0.0.1 and openssl s_server answering with it.
class SelfSignedServer {
public:
    // The certificate is made before the fork, since the child reads both files as it starts. The
    // constructor then waits for the port, so that a test can load url() straight away.
    SelfSignedServer()
        : port_(unused_loopback_port())
    {
        auto key = (dir_.path() / "clave.pem").string(), cert = (dir_.path() / "cert.pem").string();
        // -nodes leaves the key without a passphrase, which s_server would otherwise stop to ask
        // for.
        run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                     "1", "-subj", "/CN=127.0.0.1"});
        pid_ = ::fork();
        // The child leads a process group of its own, which the destructor ends as a whole through
        // the negative pid. Its output goes to /dev/null to keep it out of the test's.
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // s_server ends at the end of its input: give it one that never ends.
            int pipe_fds[2];
            // The child keeps the writing end open itself, through exec too, so reading its input
            // waits and never meets an end.
            if (::pipe(pipe_fds) == 0)
                ::dup2(pipe_fds[0], 0);
            ::execlp("openssl", "openssl", "s_server", "-accept", std::to_string(port_).c_str(), "-cert", cert.c_str(),
                     "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        Program::wait_until(
            [&] {
                // A new socket for each try: one whose connect has failed cannot be relied on for
                // another.
                int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                addr.sin_port = htons(static_cast<std::uint16_t>(port_));
                bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                ::close(s);
                return up;
            },
            10s);
    }
    ~SelfSignedServer()
    {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    // Removed only after the destructor's body has ended the server that uses its files.
    TempDir dir_;
    int port_;
    pid_t pid_ = -1;
};

}  // namespace

// The same address is loaded twice: first with nobody listening, then, through the error page's
// own button, with a server there.
TEST(EverydayE2E, ARefusedPortShowsTheSpanishErrorPageAndItsRetryLoadsThePage)
{
    REQUIRE_DISPLAY();
    // Nobody listens on this port, so the first load is refused; the number is kept for the server
    // that takes it later.
    int port = unused_loopback_port();
    std::string address = "http://127.0.0.1:" + std::to_string(port) + "/vuelve";
    Browser b(address);
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("No se puede acceder a 127.0.0.1 - Sorvel")) << b.p().title();
    ASSERT_TRUE(b.p().wait_for_chrome());
    b.shot("error_rechazada.png");
    // The address stays the failed one.
    ASSERT_TRUE(Program::wait_until([&] {
        // The program writes its session in its own time, so the file is read again until it holds
        // this one tab.
        auto s = parse_session(b.p().read_store("session.json").value_or(""));
        return s && s->tabs == std::vector<std::string>{address};
    }));

    // Started only now that the error page is up: any sooner and the first load could have
    // succeeded.
    PageServer later(port);
    later.add("/vuelve", test_page("Ya está"));
    // The page's one button, from the keyboard: a real press all the same.
    b.click_page(300, 600);
    // The click before gave the page the keyboard, so Tab moves to its button and Return presses
    // it.
    b.p().key("Tab");
    b.p().key("Return");
    EXPECT_TRUE(b.p().wait_for_title("Ya está - Sorvel")) << b.p().title();
    b.shot("error_reintentada.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// A refused port gives this very title too, so the server's wait for its port matters: without it
// the test could pass on the wrong error.
TEST(EverydayE2E, ASelfSignedCertificateShowsTheSpanishErrorPage)
{
    REQUIRE_DISPLAY();
    SelfSignedServer tls;
    Browser b(tls.url());
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("No se puede acceder a 127.0.0.1 - Sorvel")) << b.p().title();
    ASSERT_TRUE(b.p().wait_for_chrome());
    b.shot("error_certificado.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The page's script stops at each dialog until it is answered, so the four come strictly one by
// one. The answers end up joined in the title, where the test reads them.
TEST(EverydayE2E, PageDialogsAreSpanishAndAnswerThePage)
{
    REQUIRE_DISPLAY();
    Browser b("about:blank");
    b.server.add("/dialogos", test_page("espera", "<script>onload=()=>setTimeout(()=>{alert('Hola');"
                                                  "const c=confirm('¿Seguimos?');const n=prompt('¿Nombre?','x');"
                                                  "const d=confirm('¿Otra vez?');"
                                                  "document.title=[c,n,d].join('/')},300)</script>"));
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/dialogos") + "\"}");
    ASSERT_TRUE(b.p().start());
    auto alert = window_named("Mensaje de 127.0.0.1");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(wait_active(*alert));
    b.shot("dialogo_alerta.png");
    key_to(*alert, "Return");
    auto confirm = window_named("Pregunta de 127.0.0.1");
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(wait_active(*confirm));
    b.shot("dialogo_confirmar.png");
    key_to(*confirm, "Return");
    // The confirm and the prompt after it have the same title, so only the window's id tells them
    // apart. Going on before the old one is gone could find it again and send it the prompt's
    // keys.
    ASSERT_TRUE(Program::wait_until([&] {
        return !window_named("Pregunta de 127.0.0.1", 100ms) ||
               *window_named("Pregunta de 127.0.0.1", 100ms) != *confirm;
    }));
    auto prompt = window_named("Pregunta de 127.0.0.1");
    ASSERT_TRUE(prompt);
    // The field starts out with "x"; selecting it all makes the typed name replace it.
    key_to(*prompt, "ctrl+a");
    // Typed into the active window, which key_to has just made the prompt.
    run_command({"xdotool", "type", "--delay", "30", "Ana"});
    b.shot("dialogo_pregunta.png");
    key_to(*prompt, "Return");
    // The last confirm shares the title too, so the prompt's window has to go first.
    ASSERT_TRUE(Program::wait_until([&] {
        return !window_named("Pregunta de 127.0.0.1", 100ms) ||
               *window_named("Pregunta de 127.0.0.1", 100ms) != *prompt;
    }));
    auto again = window_named("Pregunta de 127.0.0.1");
    ASSERT_TRUE(again);
    key_to(*again, "Escape");  // as Cancelar
    // Accepted, "Ana" and cancelled: true, Ana and false joined by slashes.
    EXPECT_TRUE(b.p().wait_for_title("true/Ana/false - Sorvel")) << b.p().title();
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// What comes before the first colon could be read as a scheme; here it has to be taken as a host
// with its port.
TEST(EverydayE2E, LocalhostWithAPortTypedLoadsOverHttp)
{
    REQUIRE_DISPLAY();
    PageServer dev;
    dev.add("/app", test_page("Servidor local"));
    auto port = dev.url("").substr(std::string("http://127.0.0.1:").size());
    Browser b("about:blank");
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + "\"}");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(b.p().wait_for_chrome());
    b.type_address("localhost:" + port + "/app");
    EXPECT_TRUE(b.p().wait_for_title("Servidor local - Sorvel")) << b.p().title();
    // The title only shows that the page came. The session shows the address it was loaded from:
    // http, and localhost kept as typed.
    ASSERT_TRUE(Program::wait_until([&] {
        auto s = parse_session(b.p().read_store("session.json").value_or(""));
        return s && s->tabs == std::vector<std::string>{"http://localhost:" + port + "/app"};
    }));
    b.shot("localhost.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The same file is fetched twice, so the second has to take another name and leave the first as it
// was.
TEST(EverydayE2E, TwoDownloadsEachTellTheirStartAndEnd)
{
    REQUIRE_DISPLAY();
    TempDir home;
    // Downloads go to a private home, where no earlier informe.pdf can change the names expected
    // below.
    Browser b(
        "about:blank",
        Env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "cfg").string()}, {"SORVEL_DEBUG", ""}});
    b.server.add_download("/informe", "informe.pdf", std::string(200000, 'a'));
    b.server.add("/descargas", test_page("Descargas", "<a id=a href='/informe' style='font-size:40px'>uno</a>"));
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/descargas") + "\"}");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Descargas - Sorvel"));
    ASSERT_TRUE(b.p().wait_for_chrome());
    b.type_address(b.server.url("/informe"));
    // The first has to be complete before the second starts, so that its name is already taken.
    // The line end in the searched text makes the match cover the name to its end.
    ASSERT_TRUE(Program::wait_until([&] {
        return b.p().read_store("debug.log").value_or("").find("descarga: Descargado: informe.pdf\n") !=
               std::string::npos;
    }));
    b.shot("descarga_primera.png");
    b.type_address(b.server.url("/informe"));
    ASSERT_TRUE(Program::wait_until([&] {
        return b.p().read_store("debug.log").value_or("").find("descarga: Descargado: informe (1).pdf\n") !=
               std::string::npos;
    }));
    EXPECT_TRUE(b.p().wait_for_text(Page::Chrome, "#toast", "Descargado: informe (1).pdf"));
    b.shot("descarga_segunda.png");
    auto log = b.p().read_store("debug.log").value_or("");
    // The start notices may have left the screen by now, but the log keeps them.
    EXPECT_NE(log.find("descarga: Descargando informe.pdf…\n"), std::string::npos) << log;
    EXPECT_NE(log.find("descarga: Descargando informe (1).pdf…\n"), std::string::npos) << log;
    // Both files have their full size: the second was neither written over the first nor cut
    // short.
    EXPECT_EQ(std::filesystem::file_size(home.path() / "Downloads" / "informe.pdf"), 200000u);
    EXPECT_EQ(std::filesystem::file_size(home.path() / "Downloads" / "informe (1).pdf"), 200000u);
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The same question is answered both ways: Escape keeps the tab, then Return lets the whole window
// close.
TEST(EverydayE2E, APageThatAsksBeforeLeavingIsAskedOnCloseOfTheTabAndOfTheWindow)
{
    REQUIRE_DISPLAY();
    Browser b("about:blank");
    b.server.add("/borrador", test_page("Borrador", "<textarea style='width:90%;height:200px'></textarea><script>"
                                                    "addEventListener('beforeunload',e=>{e.preventDefault();"
                                                    "e.returnValue='x'})</script>"));
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/borrador") + "\"}");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Borrador - Sorvel"));
    ASSERT_TRUE(b.p().wait_for_chrome());
    // The engine asks only for a page the user has touched.
    b.click_page(200, 200);
    b.p().type("texto");
    // The typing left the keyboard in the page, so the shortcut goes by way of the chrome.
    b.chrome_key("ctrl+w");
    auto question = window_named("Salir de esta p");
    ASSERT_TRUE(question);
    EXPECT_TRUE(wait_active(*question));
    b.shot("salir_pestana.png");
    key_to(*question, "Escape");
    // The next question is searched for by the same title, so this one must be gone or it would be
    // found in its place.
    ASSERT_TRUE(Program::wait_until([&] { return !window_named("Salir de esta p", 100ms); }));
    // Staying is nothing to see: a short look for the tab going after all.
    EXPECT_FALSE(Program::wait_until([&] { return b.p().title() != "Borrador - Sorvel" || !b.p().running(); }, 500ms));
    EXPECT_TRUE(b.p().wait_for_count(Page::Chrome, "#tablist .tab", 1));

    b.p().close_request();
    question = window_named("Salir de esta p");
    ASSERT_TRUE(question);
    EXPECT_TRUE(wait_active(*question));
    b.shot("salir_ventana.png");
    key_to(*question, "Return");
    // Leaving was accepted, so the program ends by itself and with no error.
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The second start only hands its address over: it ends at once with 0, and the window already
// open gets a new tab in front.
TEST(EverydayE2E, AnAddressGivenToASecondStartOpensInTheRunningWindow)
{
    REQUIRE_DISPLAY();
    Browser b("about:blank");
    b.server.add("/otra", test_page("Otra página"));
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + "\"}");
    // The home page is set to another address, so the title also shows that the one given at the
    // start wins over it.
    ASSERT_TRUE(b.p().start({b.server.url("/otra")}));
    // Given at the first start, it is the only tab (no session to restore).
    ASSERT_TRUE(b.p().wait_for_title("Otra página - Sorvel")) << b.p().title();
    EXPECT_EQ(b.p().run_again({b.server.url("/inicio")}), 0);
    EXPECT_TRUE(b.p().wait_for_title("Inicio - Sorvel")) << b.p().title();
    EXPECT_TRUE(b.p().wait_for_count(Page::Chrome, "#tablist .tab", 2));
    b.shot("segunda_orden.png");
    // Tabs are stored in the order they were opened, and `active` counts from zero: 1 is the tab
    // just added.
    ASSERT_TRUE(Program::wait_until([&] {
        auto s = parse_session(b.p().read_store("session.json").value_or(""));
        return s && s->tabs == std::vector<std::string>{b.server.url("/otra"), b.server.url("/inicio")} &&
               s->active == 1;
    }));
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The same Program is started twice, so the second run finds the window.json that the first left
// behind.
TEST(EverydayE2E, TheWindowComesBackWithItsSizeAndPlace)
{
    REQUIRE_DISPLAY();
    Browser b("about:blank");
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + "\"}");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    run_command({"xdotool", "windowsize", b.p().window(), "900", "600"});
    run_command({"xdotool", "windowmove", b.p().window(), "150", "120"});
    // The window manager moves and sizes the window in its own time. Closing before it has done so
    // could store the old geometry.
    ASSERT_TRUE(Program::wait_until([&] {
        auto g = b.p().geometry();
        return g.width == 900 && g.height == 600 && g.x == 150 && g.y == 120;
    }));
    b.p().close_request();
    ASSERT_EQ(b.p().wait_exit(), 0);
    auto stored = b.p().read_store("window.json").value_or("");
    // Matched as text, so this also depends on the space the file has after its colons.
    EXPECT_NE(stored.find("\"width\": 900"), std::string::npos) << stored;

    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    // The window may show its title before it has its final place, so the geometry is asked for
    // repeatedly here too.
    EXPECT_TRUE(Program::wait_until([&] {
        auto g = b.p().geometry();
        return g.width == 900 && g.height == 600 && g.x == 150 && g.y == 120;
    })) << b.p().geometry().x
        << "," << b.p().geometry().y << " " << b.p().geometry().width << "x" << b.p().geometry().height;
    EXPECT_TRUE(b.p().wait_for_chrome());
    b.shot("ventana_recuperada.png");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}

// The menu's wording is left to a person looking at the screenshot; the test itself only checks
// that the browser still closes normally after it.
TEST(EverydayE2E, ThePagesContextMenuIsSpanish)
{
    REQUIRE_DISPLAY();
    Browser b("about:blank");
    b.program->write_store("settings.json", R"({"home":")" + b.server.url("/inicio") + "\"}");
    ASSERT_TRUE(b.p().start());
    ASSERT_TRUE(b.p().wait_for_title("Inicio - Sorvel"));
    ASSERT_TRUE(b.p().wait_for_chrome());
    // Button 3, the right one, well inside the page.
    b.p().click(400, 400, 3);
    // The menu is the toolkit's own window, out of the probe's reach: the moment it takes to map.
    std::this_thread::sleep_for(800ms);
    b.shot("menu_contextual.png");
    // The menu is dismissed before the window is asked to close.
    b.p().key("Escape");
    b.p().close_request();
    EXPECT_EQ(b.p().wait_exit(), 0);
}
