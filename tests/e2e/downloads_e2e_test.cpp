// The Descargas section on the real program: a finished, a failed and a
// running download listed, and the toolbar's button while one runs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/e2e.h"
#include "support/temp_dir.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// A server that sends "lento.bin" slowly, so that it keeps running, and
// "cortado.bin" cut short of the size it announced, so that it fails.
constexpr char SLOW_SERVER[] = R"PY(
import http.server, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        name = self.path.strip('/')
        total = 20000000 if name == 'lento.bin' else 100000
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Disposition', 'attachment; filename="%s"' % name)
        self.send_header('Content-Length', str(total))
        self.end_headers()
        try:
            if name == 'cortado.bin':
                self.wfile.write(b'a' * 1000)
                self.wfile.flush()
                return
            self.wfile.write(b'a' * 2000000)
            for _ in range(600):
                self.wfile.write(b'a' * 20000)
                self.wfile.flush()
                time.sleep(0.2)
        except OSError:
            pass
        self.close_connection = True
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

// Runs the script above as a child process for as long as the object lives. The script file lies
// in the caller's directory, so that directory has to be declared first and outlive the server.
struct SlowServer {
    pid_t pid = -1;
    int port = 0;
    explicit SlowServer(TempDir const& dir)
    {
        // Between 20000 and 39999, taken from the process id: 45678 gives 20000 + 5678 = 25678.
        // Test processes running side by side thus mostly get different ports.
        port = 20000 + static_cast<int>(::getpid() % 20000);
        auto script = dir.write("lento.py", SLOW_SERVER).string();
        pid = ::fork();
        // The child does nothing but become python3. If that cannot be started it leaves with
        // _exit, so that it never runs on into the test's own code.
        if (pid == 0) {
            std::string p = std::to_string(port);
            ::execlp("python3", "python3", script.c_str(), p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Nothing asks whether the port is open yet: this second is the time Python has to start
        // listening before the first request.
        std::this_thread::sleep_for(1s);
    }
    ~SlowServer()
    {
        // After a failed fork the pid is -1, and kill(-1) would signal every process the user may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string url(std::string const& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

}  // namespace

// The downloads start one after another, each after the log has told of the one before, which
// fixes their order in the stored list.
TEST(DownloadsE2E, TheSectionListsEachKindOfDownloadAndTheToolbarShowsTheRunningOne)
{
    REQUIRE_DISPLAY();
    TempDir home;
    SlowServer slow(home);
    PageServer server;
    server.add("/inicio", test_page("Inicio", "", "body{background:#ff0000}"));
    server.add_download("/informe", "informe.pdf", std::string(200000, 'a'));
    Program p(
        Env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "cfg").string()}, {"SORVEL_DEBUG", ""}});
    p.write_store("settings.json", R"({"home":")" + server.url("/inicio") + "\"}");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.wait_for_title("Inicio - Sorvel"));
    std::this_thread::sleep_for(800ms);
    auto go = [&](std::string const& url) {
        p.click(600, 94);
        std::this_thread::sleep_for(200ms);
        p.key("ctrl+l");
        p.type(url);
        p.key("Return");
    };
    // A log that does not exist yet reads as empty text and simply counts as "not yet".
    auto logged = [&](std::string const& line) {
        return Program::wait_until(
            [&] { return p.read_store("debug.log").value_or("").find(line) != std::string::npos; }, 30s);
    };
    go(server.url("/informe"));
    ASSERT_TRUE(logged("descarga: Descargado: informe.pdf\n"));
    go(slow.url("cortado.bin"));
    ASSERT_TRUE(logged("descarga: No se pudo descargar cortado.bin"));
    go(slow.url("lento.bin"));
    // Only the start is waited for. The server sends 2,000,000 bytes at once and then 600 ×
    // 20,000, one piece each 0.2 s: 14,000,000 of the 20,000,000 announced over some two minutes,
    // so the download is still running at every check below.
    ASSERT_TRUE(logged("descarga: Descargando lento.bin…\n"));
    std::this_thread::sleep_for(2s);
    p.screenshot(screenshot_dir() / "descargas_boton.png");

    auto stored = nlohmann::json::parse(p.read_store("downloads.json").value_or("[]"));
    ASSERT_EQ(stored.size(), 3u) << stored.dump();
    // The newest comes first: the last one started is at index 0.
    EXPECT_EQ(stored[0]["name"], "lento.bin");
    EXPECT_EQ(stored[0]["state"], "running");
    EXPECT_EQ(stored[1]["state"], "failed");
    EXPECT_EQ(stored[2]["state"], "done");

    p.key("ctrl+j");
    ASSERT_TRUE(p.wait_for_title("Descargas - Sorvel")) << p.title();
    std::this_thread::sleep_for(1500ms);
    p.screenshot(screenshot_dir() / "descargas_seccion.png");
    // The slow download is still under way here, and the program must end normally all the same.
    p.close_request();
    EXPECT_EQ(p.wait_exit(), 0);
}
