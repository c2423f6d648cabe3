#pragma once
// The real program on a virtual display: a private copy of the executable
// with portable.txt beside it, pages served on 127.0.0.1, and the keyboard
// and mouse driven with xdotool.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace sorvel::test {

// How the page server answers one path when it is not a plain page.
struct Response {
    int status = 200;
    std::string headers = "Content-Type: text/html; charset=utf-8\r\n";
    std::string body;
    std::chrono::milliseconds delay{0};  // before the answer starts
    bool held = false;     // waits until release(path) (or the server goes)
    bool silent = false;   // takes the connection and never answers
    bool cut = false;      // closes the connection without a word
};

// A small HTTP/1.0 server on 127.0.0.1 for test pages; unknown paths get 404.
// Each connection is served apart, so that a slow or held answer keeps no other waiting.
class PageServer {
public:
    // On a free port, or on `port` when it is given and free.
    explicit PageServer(int port = 0);
    ~PageServer();
    void add(std::string const& path, std::string const& html);
    // A file the browser downloads: octet-stream, as an attachment named `file_name`.
    void add_download(std::string const& path, std::string const& file_name, std::string const& bytes);
    // A file served as `content_type`, as a plain file server sends it: no name, no disposition.
    void add_file(std::string const& path, std::string const& content_type, std::string const& bytes);
    // Answers `path` with a redirect (302) to `location`.
    void add_redirect(std::string const& path, std::string const& location);
    std::string url(std::string const& path) const;  // "http://127.0.0.1:<port><path>"
    // The path of every request so far, in the order they came.
    std::vector<std::string> requested();

    // Any answer: a status, a delay, held until released, silent, cut.
    void add_response(std::string const& path, Response response);
    void add_status(std::string const& path, int status, std::string const& body = {});
    void add_slow(std::string const& path, std::string const& html, std::chrono::milliseconds delay);
    // The answer to `path` waits until release(path); every held one goes when the server does.
    void add_held(std::string const& path, std::string const& html);
    void release(std::string const& path);
    // How many requests for `path` came so far.
    std::size_t hits(std::string const& path);
    // Waits until `path` has been asked for at least `count` times; false on time-out.
    bool wait_for_request(std::string const& path, std::size_t count = 1,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void serve();
    void answer(int client);
    int listener_ = -1;
    int port_ = 0;
    std::map<std::string, std::string> pages_;
    std::map<std::string, std::string> headers_;
    std::vector<std::string> requested_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, Response> responses_;
    std::map<std::string, bool> released_;
    std::vector<int> silent_clients_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    std::vector<std::thread> clients_;
    bool stopping_ = false;
};

// The interface pages the probe can read (SORVEL_TEST_PROBE).
enum class Page { Chrome, Overlay, Settings };

// One element of an interface page as the probe found it.
struct PageElement {
    std::string tag, id, cls, text, value;
    std::map<std::string, std::string> attrs;
    bool checked = false, disabled = false, visible = false, focused = false;
    int x = 0, y = 0, width = 0, height = 0;  // in the window's client area, physical pixels
    int center_x() const { return x + width / 2; }
    int center_y() const { return y + height / 2; }
    bool has_class(std::string const& name) const;
    std::string attr(std::string const& name) const;
};

// What the probe found in one page for one selector.
struct PageQuery {
    std::string title;
    bool focus = false;          // the page's document has the keyboard
    std::string active;          // the focused element's id, else its tag
    std::vector<PageElement> elements;  // every match, in document order
    std::vector<PageElement> shown() const;  // the visible matches
};

class ProbeSocket;

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(Rgb const&, Rgb const&) = default;
};

using Env = std::vector<std::pair<std::string, std::string>>;

class Program {
public:
    // `wrapper`, when given, runs the program: the binary's path is its last argument.
    explicit Program(Env env = {}, std::vector<std::string> wrapper = {});
    ~Program();

    std::filesystem::path data_dir() const { return dir_.path() / "data"; }
    void write_store(std::string const& name, std::string const& text) const;
    std::optional<std::string> read_store(std::string const& name) const;

    // Everything the program wrote to its standard error in this test.
    std::string errors() const;

    // Starts the program and waits for its window; false on time-out.
    bool start(std::vector<std::string> const& args = {});
    // Runs the program once more on the same folder with `args` while this
    // one runs, and waits for it to end: its exit code, nullopt on time-out.
    std::optional<int> run_again(std::vector<std::string> const& args) const;
    std::string const& window() const { return window_; }
    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the process to end; its exit code, or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void kill_now();

    // What the program wrote to its standard error so far (kept in its temp folder). A sanitizer
    // report in it fails the running test once the program has ended.
    std::string stderr_text() const;

    std::string title() const;
    bool wait_for_title(std::string const& title, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until `check` holds, polling; false on time-out.
    static bool wait_until(std::function<bool()> check, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Input through xdotool, relative to the window's client area.
    void activate() const;  // raises the window and gives it the keyboard
    void key(std::string const& keys) const;
    void type(std::string const& text) const;
    void click(int x, int y, int button = 1) const;
    // A click with keys held, such as "ctrl" or "ctrl+shift".
    void click_with(std::string const& modifiers, int x, int y, int button = 1) const;
    void double_click(int x, int y) const;
    void drag(int x0, int y0, int x1, int y1) const;
    void close_request() const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry() const;
    std::vector<std::string> wm_state() const;  // _NET_WM_STATE atoms

    // A screenshot of the whole display saved to `path`, and one pixel of it.
    void screenshot(std::filesystem::path const& path) const;
    static Rgb pixel(std::filesystem::path const& png, int x, int y);
    // A rectangle of it, row by row.
    static std::vector<Rgb> pixels(std::filesystem::path const& png, int x, int y, int width, int height);
    // Takes screenshots to `path` until `check` holds of one; false on time-out, the last one left there.
    // Drawing lags the events that cause it, the more so on a loaded machine.
    bool wait_for_screen(std::filesystem::path const& path, std::function<bool(std::filesystem::path const&)> check,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Moves the pointer over a point of the window without clicking.
    void hover(int x, int y) const;

    // The interface pages read through the probe: nullopt while the page is not
    // there (no panel open, no settings tab) or the program does not answer.
    std::optional<PageQuery> query(Page page, std::string const& selector) const;
    // Waits until a query of `selector` satisfies `check`; false on time-out.
    bool wait_for_page(Page page, std::string const& selector, std::function<bool(PageQuery const&)> check,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The first visible match, once there is one.
    std::optional<PageElement> wait_for_element(Page page, std::string const& selector,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until exactly `count` matches are visible.
    bool wait_for_count(Page page, std::string const& selector, std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The first visible match whose text holds `text`, once there is one.
    std::optional<PageElement> wait_for_text(Page page, std::string const& selector, std::string const& text,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Clicks the middle of the first visible match (whose text holds `text`, when given), once
    // there is one; false when none came.
    bool click_element(Page page, std::string const& selector, int button = 1, std::string const& text = {}) const;
    // Waits until the page's document has the keyboard (after a click or a key that moves it).
    bool wait_for_focus(Page page, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The chrome page has drawn its first state: the strip shows a tab.
    bool wait_for_chrome(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The address field has the keyboard: its page's document and the field itself.
    bool wait_for_address_focus(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::filesystem::path stderr_path() const { return dir_.path() / "stderr.txt"; }
    void check_stderr();

    VirtualDisplay& display_;
    TempDir dir_;
    std::size_t stderr_checked_ = 0;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> wrapper_;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    std::string window_;
    std::unique_ptr<ProbeSocket> probe_;
};

// Whether a process's standard error holds an AddressSanitizer, LeakSanitizer or UBSan report.
bool has_sanitizer_report(std::string const& text);

// `s` without its trailing line breaks and spaces, as command output ends.
std::string trimmed(std::string s);

// A visible window whose name holds a match of `name` (a regular expression of ASCII letters:
// xdotool matches byte by byte), if one comes within `limit`.
std::optional<std::string> window_named(std::string const& name,
                                        std::chrono::milliseconds limit = std::chrono::seconds(15));
// The name (caption) of the window `id`.
std::string window_name(std::string const& id);
// The program's visible windows of the normal type other than its main window; the pages'
// tooltips are windows too, but of another type.
std::vector<std::string> popup_windows(Program const& program);

// A loopback port that nothing listens on when it is asked for.
int unused_loopback_port();

// A socket bound to 127.0.0.1 (on `port`, or a free one for 0), and the port it got. It listens
// with `backlog` unless that is 0.
struct LoopbackSocket {
    int fd = -1;
    int port = 0;
};
LoopbackSocket bind_loopback(int port = 0, int backlog = 64);

// Where end-to-end tests leave their screenshots: build/screenshots.
std::filesystem::path screenshot_dir();

// A small page with its title, body and style; html and body fill the view.
std::string test_page(std::string const& title, std::string const& body = {}, std::string const& style = {});

#define REQUIRE_DISPLAY()                                                                          \
    do {                                                                                           \
        if (!::sorvel::test::VirtualDisplay::shared().ok())                                        \
            GTEST_SKIP() << "no virtual display: " << ::sorvel::test::VirtualDisplay::shared().error(); \
    } while (0)

}  // namespace sorvel::test
