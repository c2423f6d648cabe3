#pragma once
// What the tests of the GTK backend share: a display, a toolkit with a window
// and a web context, a loopback HTTP server and waits that keep the GLib main
// context running.

#include "platform/gtk/gtk_toolkit.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::platform {

inline void PrintTo(Size const& s, std::ostream* out) { *out << s.width << "x" << s.height; }
inline void PrintTo(Rect const& r, std::ostream* out) { *out << r.x << "," << r.y << " " << r.width << "x" << r.height; }

}  // namespace sorvel::platform

namespace sorvel::test {

// Runs the default main context until `done` holds or `seconds` pass.
inline bool wait_until(std::function<bool()> const& done, double seconds = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // A periodic wake keeps the blocking iteration from sleeping past the deadline.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

// Lets pending work run for a moment; for checks that something does NOT happen.
inline void settle(double seconds)
{
    wait_until([] { return false; }, seconds);
}

// A small HTTP/1.0 server on 127.0.0.1 at an ephemeral port.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    void add(std::string path, std::string body, std::string type = "text/html; charset=utf-8");
    // Answered only after `seconds`; other requests are served meanwhile.
    void add_slow(std::string path, std::string body, double seconds);
    // How a response ends before the length it announced: not at all, by a
    // closed connection, or by a reset one.
    enum class Cut { None, Close, Reset };
    // A file the engine downloads under the name `file_name`.
    void add_download(std::string path, std::string body, std::string const& file_name, Cut cut = Cut::None);
    std::string url(std::string const& path) const;   // on 127.0.0.1
    std::string url_on(std::string const& host, std::string const& path) const;
    int port() const { return m_port; }
    int hits(std::string const& path) const;

private:
    struct Page {
        std::string type;
        std::string body;
        std::string headers;   // extra header lines, each ending in CRLF
        double delay = 0;
        Cut cut = Cut::None;   // when cut, 100000 bytes more are announced than sent
    };
    void serve();
    void answer(int client);
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_clients;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Page> m_pages;
    std::map<std::string, int> m_hits;
};

// What one web view reported.
struct ViewLog {
    std::vector<std::string> messages;
    std::vector<std::string> titles;
    std::vector<std::string> navigations;
    std::vector<std::pair<bool, std::string>> loads;
    std::vector<platform::PermissionRequest> permissions;
    std::vector<std::string> new_windows;
    std::vector<bool> fullscreens;
    std::vector<bool> securities;
    std::vector<bool> permission_bars;  // each on_permission_bar
    platform::PermissionAnswer answer = platform::PermissionAnswer::Default;

    int finished() const
    {
        int n = 0;
        for (auto const& load : loads)
            n += !load.first;
        return n;
    }
    bool has_message(std::string const& text) const
    {
        for (auto const& m : messages)
            if (m == text)
                return true;
        return false;
    }
};

// Test pages report with report(text), a function of their own main world:
// the bridge itself is out of their reach. This init script provides it.
extern char const report_script[];

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Options whose callbacks write into `log`.
    platform::WebViewOptions options_for(std::shared_ptr<ViewLog> const& log) const;
    std::unique_ptr<platform::WebView> make_view(platform::WebViewOptions options);
    // A view showing `url` (or `html`), after its first load has finished.
    std::unique_ptr<platform::WebView> load_view(std::shared_ptr<ViewLog> const& log, std::string const& url,
                                                 std::optional<std::string> html = std::nullopt,
                                                 platform::Rect bounds = {0, 0, 800, 600});

    // Evaluates and waits for the JSON result.
    std::optional<std::string> eval(platform::WebView&, std::string const& script);

    std::unique_ptr<platform::Toolkit> toolkit;
    std::unique_ptr<platform::Window> window;
    std::vector<platform::WindowEvent> events;
    std::unique_ptr<TempDir> data;
};

// For tests that click at screen coordinates: the window's client area starts at the screen's origin.
class GtkTestAtOrigin : public GtkTest {
protected:
    void SetUp() override
    {
        GtkTest::SetUp();
        if (HasFatalFailure())
            return;
        window->move_to(0, 0);
        ASSERT_TRUE(wait_until([&] { return window->client_origin() == std::pair<std::int32_t, std::int32_t>{0, 0}; }));
    }
};

}  // namespace sorvel::test
