// Support code of the engine tests: the shared display, toolkit and loopback server.
#include "engine/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvel::test {

// Runs a loopback HTTP server on threads of its own and sets up the window, web context and
// logging views that engine tests use with it. One thread accepts connections and starts another
// for each, while tests register pages and read hit counts under the same mutex. On the GTK side,
// SetUp builds the toolkit, then the window, then the web context, and views come after that. View
// callbacks write into a ViewLog, and the helpers run the main context until the log or a result
// shows what they wait for.
HttpServer::HttpServer()
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so test programs running side by side do not
    // collide; getsockname reads the choice back below.
    address.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listen, 16);
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last: the socket already listens and m_port is set, so the thread sees a finished
    // object and early connections wait in the backlog.
    m_thread = std::thread([this] { serve(); });
}

// The order matters. The flag goes up before the shutdown wakes the accept thread, and that thread
// is joined before m_clients is walked, because it appends to the vector. The socket closes last,
// so its descriptor cannot be reused while still polled.
HttpServer::~HttpServer()
{
    m_stop = true;
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    for (auto& client : m_clients)
        client.join();
    close(m_listen);
}

void HttpServer::add(std::string path, std::string body, std::string type)
{
    std::lock_guard lock(m_mutex);
    // Adding a path again replaces its page; this may happen while the server is answering.
    m_pages[std::move(path)] = Page{std::move(type), std::move(body), {}, 0, Cut::None};
}

void HttpServer::add_slow(std::string path, std::string body, double seconds)
{
    std::lock_guard lock(m_mutex);
    m_pages[std::move(path)] = Page{"text/html; charset=utf-8", std::move(body), {}, seconds, Cut::None};
}

void HttpServer::add_download(std::string path, std::string body, std::string const& file_name, Cut cut)
{
    std::lock_guard lock(m_mutex);
    m_pages[std::move(path)] = Page{"application/octet-stream", std::move(body),
                                    "Content-Disposition: attachment; filename=\"" + file_name + "\"\r\n", 0,
                                    cut};
}

std::string HttpServer::url(std::string const& path) const
{
    return url_on("127.0.0.1", path);
}

std::string HttpServer::url_on(std::string const& host, std::string const& path) const
{
    return "http://" + host + ":" + std::to_string(m_port) + path;
}

// Counts requests, found or not, under the exact target sent, so "/a?x=1" is not "/a". The count
// rises before a slow page's delay, not after its answer.
int HttpServer::hits(std::string const& path) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_hits.find(path);
    return it == m_hits.end() ? 0 : it->second;
}

void HttpServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 200 ms limit makes the loop look at m_stop even when nobody connects.
        if (poll(&p, 1, 200) <= 0)
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        m_clients.emplace_back([this, client] { answer(client); });
    }
}

void HttpServer::answer(int client)
{
    // Keeps a silent peer from holding this thread, and with it the destructor's join, forever.
    // Whatever arrived by then is still parsed and answered.
    timeval timeout{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string path;
    auto first_space = request.find(' ');
    if (first_space != std::string::npos) {
        auto second_space = request.find(' ', first_space + 1);
        // For "GET /f HTTP/1.1" the spaces are at 3 and 6, so two characters from index 4 give
        // "/f". Without a second space the length wraps to a huge value and substr takes the rest.
        path = request.substr(first_space + 1, second_space - first_space - 1);
    }
    std::string response;
    double delay = 0;
    bool reset = false;
    {
        // The page is used only under the lock; delay and reset are copied out, so that waiting
        // and sending do not block other requests.
        std::lock_guard lock(m_mutex);
        ++m_hits[path];
        auto it = m_pages.find(path);
        if (it == m_pages.end()) {
            response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            auto const& page = it->second;
            delay = page.delay;
            reset = page.cut == Cut::Reset;
            // The five bytes of "datos" are announced as 5, or as 100005 when cut, which leaves
            // the client expecting more when the connection ends.
            response = "HTTP/1.0 200 OK\r\nContent-Type: " + page.type + "\r\nContent-Length: "
                + std::to_string(page.body.size() + (page.cut == Cut::None ? 0 : 100000)) + "\r\n" + page.headers
                + "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + page.body;
        }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(delay * 1000));
    // Sleeps in short slices so that a stopping server need not sit out the whole delay.
    while (!m_stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::size_t sent = 0;
    while (sent < response.size()) {
        // One call may take only part of the response. MSG_NOSIGNAL turns a vanished client into
        // an error return instead of a SIGPIPE that would end the test program.
        ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    if (reset) {
        // Cut off, as a dropped connection: the peer sees a reset, not an end.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Lingering on with zero seconds makes close send the reset. The pause before it gives the
        // client time to read the body, which a reset could discard.
        linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client);
}

// The added script element runs in the page's world and defines report there; the listener stays
// in the init script's world, where window.ipc is. A DOM event carries the text across. The
// document element stands in while there is no head yet.
char const report_script[] =
    "(() => { const s = document.createElement('script');"
    " s.textContent = \"window.report = t => document.dispatchEvent(new CustomEvent('sorvel-test-report', {detail: String(t)}))\";"
    " (document.head || document.documentElement).appendChild(s); s.remove();"
    " document.addEventListener('sorvel-test-report', e => window.ipc.postMessage(e.detail)); })();";

void GtkTest::SetUp()
{
    auto& display = VirtualDisplay::shared();
    ASSERT_TRUE(display.ok()) << display.error();
    toolkit = platform::make_gtk_toolkit();
    // The sink keeps a pointer to this fixture, so the toolkit must go before events does;
    // TearDown sees to that.
    toolkit->set_window_event_sink([this](platform::WindowEvent event) { events.push_back(event); });
    platform::WindowOptions options;
    options.title = "Sorvel";
    options.logical_width = 900;
    options.logical_height = 700;
    options.min_logical_width = 480;
    options.min_logical_height = 320;
    options.decorated = false;
    auto created = toolkit->create_window(options);
    ASSERT_TRUE(created.has_value()) << created.error();
    window = std::move(*created);
    data = std::make_unique<TempDir>();
    auto context = toolkit->create_web_context(data->path().string());
    ASSERT_TRUE(context.has_value()) << context.error();
    // Tests begin only once the window has a known place on the screen.
    ASSERT_TRUE(wait_until([&] { return window->client_origin().has_value(); }));
}

// Runs after a failed SetUp too, where some pointers are still null and reset does nothing. The
// window goes before the toolkit that made it, and the directory last, since the web context was
// given its path.
void GtkTest::TearDown()
{
    window.reset();
    toolkit.reset();
    data.reset();
}

// Each callback holds its own share of the log, which therefore lives as long as the options or
// the view that took them.
platform::WebViewOptions GtkTest::options_for(std::shared_ptr<ViewLog> const& log) const
{
    platform::WebViewOptions options;
    options.init_script = report_script;
    options.on_message = [log](std::string const& text) { log->messages.push_back(text); };
    options.on_title = [log](std::string const& title) { log->titles.push_back(title); };
    options.on_navigation_starting = [log](std::string const& uri) { log->navigations.push_back(uri); };
    options.on_load = [log](bool started, std::string const& uri) { log->loads.emplace_back(started, uri); };
    // On the backend's worker thread, while the loop thread waits for it.
    options.on_new_window = [log](platform::NewWindowRequest const& request) -> platform::WebView* {
        log->new_windows.push_back(request.uri);
        return nullptr;
    };
    options.on_permission = [log](platform::PermissionRequest const& request) {
        log->permissions.push_back(request);
        // Read at the time of the request, so a test can change the answer after the view is made.
        return log->answer;
    };
    options.on_fullscreen = [log](bool on) { log->fullscreens.push_back(on); };
    options.on_permission_bar = [log](bool shown) { log->permission_bars.push_back(shown); };
    options.on_security = [log](bool secure) { log->securities.push_back(secure); };
    return options;
}

std::unique_ptr<platform::WebView> GtkTest::make_view(platform::WebViewOptions options)
{
    auto view = toolkit->create_web_view(*window, std::move(options));
    // Not an ASSERT, which cannot be used in a function that returns a value; on failure the
    // caller receives null.
    EXPECT_TRUE(view.has_value()) << (view.has_value() ? "" : view.error());
    return view.has_value() ? std::move(*view) : nullptr;
}

// Needs a log without a finished load, or the wait ends before this view has loaded.
std::unique_ptr<platform::WebView> GtkTest::load_view(std::shared_ptr<ViewLog> const& log, std::string const& url,
                                                      std::optional<std::string> html, platform::Rect bounds)
{
    auto options = options_for(log);
    options.url = url;
    options.html = std::move(html);
    options.bounds = bounds;
    auto view = make_view(std::move(options));
    EXPECT_TRUE(wait_until([&] { return log->finished() >= 1; })) << "the first load did not finish";
    return view;
}

std::optional<std::string> GtkTest::eval(platform::WebView& view, std::string const& script)
{
    // A flag apart from the result, because an empty optional is itself a possible answer.
    bool done = false;
    std::optional<std::string> result;
    view.evaluate_script(script, [&](std::optional<std::string> value) {
        result = std::move(value);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done; })) << "no result for " << script;
    return result;
}

}  // namespace sorvel::test
