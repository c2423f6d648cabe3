/*
 * Answers a test's queries about the interface pages over a unix socket. At start the socket is
 * checked and connected, and a detached thread then splits the incoming bytes into lines, parses
 * them and posts each valid query to the event loop with a callback for its answer. answer_probe
 * finds the page's view, evaluates one fixed expression in it and passes the JSON to that
 * callback. The connection is shared by the reading thread and the callbacks still waiting, and
 * closes when the last of them lets go.
 */
#include "diagnostics/probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "chrome/layout.h"
#include "core/data_dir.h"
#include "core/json_text.h"

namespace sorvel {

namespace {

// Both limits count bytes, not characters.
constexpr std::size_t MAX_SELECTOR = 1024;
constexpr std::size_t MAX_LINE = 4096;

// Reads only: layout, text and state of the matches, the focus and the title.
constexpr char PROBE_FUNCTION[] = R"JS((function (selector) {
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none';
  };
  const describe = (e) => {
    const r = e.getBoundingClientRect();
    const attrs = {};
    for (const a of e.attributes) attrs[a.name] = a.value;
    return {
      tag: e.tagName.toLowerCase(), id: e.id, cls: e.getAttribute('class') || '',
      text: String(e.innerText === undefined ? e.textContent : e.innerText).slice(0, 4000),
      value: 'value' in e ? String(e.value) : '', checked: !!e.checked, disabled: !!e.disabled,
      visible: shown(e), focused: e === document.activeElement,
      x: r.left, y: r.top, width: r.width, height: r.height, attrs: attrs,
    };
  };
  let elements = [];
  try {
    elements = Array.from(document.querySelectorAll(selector), describe);
  } catch (_) {
    return { error: 'selector' };
  }
  const a = document.activeElement;
  return {
    title: document.title, focus: document.hasFocus(), ratio: window.devicePixelRatio,
    active: a ? (a.id || a.tagName.toLowerCase()) : '', elements: elements,
  };
}))JS";

// Returns a view still owned by `state`, or null when the page is not open. For the chrome and
// settings pages only the place in `bounds` is meaningful; the size stays 0.
platform::WebView* probe_view(AppState& state, std::string const& page, platform::Rect& bounds)
{
    if (page == "chrome" && state.chrome_view) {
        bounds = {};
        return state.chrome_view.get();
    }
    if (page == "overlay" && state.overlay && state.overlay->view) {
        bounds = state.overlay->bounds;
        return state.overlay->view.get();
    }
    if (page == "settings") {
        // A settings tab can exist without a view, so both are required.
        auto it =
            std::find_if(state.tabs.begin(), state.tabs.end(), [](Tab const& t) { return t.settings_page && t.view; });
        if (it == state.tabs.end())
            return nullptr;
        // Tab pages sit right below the chrome page, or fill the window in full screen.
        bounds = {};
        if (!state.fullscreen && state.window)
            bounds.y = static_cast<std::int32_t>(
                chrome_height(state.window->scale_factor(), state.settings.show_bookmarks_bar));
        return it->view.get();
    }
    return nullptr;
}

// The socket the test made: the user's own, in a folder only the user can
// change, and listened on by the user.
int connect_probe(char const* path)
{
    std::string const where(path);
    // The size must stay below that of sun_path to leave room for the terminating zero.
    if (where.empty() || where.size() >= sizeof(sockaddr_un{}.sun_path) || where.front() != '/')
        return -1;
    struct stat info { };
    // lstat does not follow a symbolic link, so a link to a socket is refused as well.
    if (::lstat(where.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return -1;
    // "/run/t/s" gives "/run/t". For "/s" the slash is at 0, and the minimum of 1 keeps "/"
    // instead of an empty name.
    auto folder = where.substr(0, std::max<std::size_t>(1, where.rfind('/')));
    struct stat dir { };
    // Write permission for group or others is enough to refuse: mode 0755 passes, 0775 does not.
    if (::lstat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() ||
        (dir.st_mode & (S_IWGRP | S_IWOTH)))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Zeroed here, which supplies the terminator that the memcpy below does not copy.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, where.c_str(), where.size());
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    // The owner of the file does not tell who is listening, so the kernel is asked for the peer's
    // user once connected.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns the descriptor. It is held through shared_ptr, so a late answer still finds it open after
// the reading thread has ended.
struct ProbeChannel {
    explicit ProbeChannel(int fd)
        : fd(fd)
    {
    }
    ~ProbeChannel() { ::close(fd); }
    void send_line(std::string line)
    {
        // The break is part of the buffer sent under the lock, so lines from different threads
        // can't mix.
        line += '\n';
        std::lock_guard lock(mutex);
        std::size_t sent = 0;
        while (sent < line.size()) {
            // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error; otherwise SIGPIPE would by default end the program.
            auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // The rest of the line is dropped and the caller is not told.
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
    int fd;
    std::mutex mutex;
};

void read_queries(std::shared_ptr<ProbeChannel> channel, Proxy proxy)
{
    std::string pending;
    char buffer[1024];
    for (;;) {
        auto n = ::recv(channel->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means that the test closed its end, a negative value that reading failed.
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one. After "1 chrome a\n2 ov" the first query
        // goes out and "2 ov" waits for more bytes.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            auto line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            auto request = parse_probe_request(line);
            if (!request) {
                // A bad line still gets an answer, so the test does not wait for one in vain, and
                // reading goes on.
                channel->send_line("{\"id\":0,\"x\":0,\"y\":0,\"result\":null}");
                continue;
            }
            // The callback holds its own reference to the channel. When the post fails, no later
            // query could be delivered either, so the thread ends.
            if (!post(proxy, ProbeQuery{request->id, std::move(request->page), std::move(request->selector),
                                        [channel](std::string answer) { channel->send_line(std::move(answer)); }}))
                return;
        }
        // Complete lines are already gone, so this limits only a line whose break has not come
        // yet.
        if (pending.size() > MAX_LINE)
            return;
    }
}

}  // namespace

std::optional<ProbeRequest> parse_probe_request(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ProbeRequest request;
    auto digits = line.find(' ');
    // Nine digits make at most 999999999, which fits in 32 bits, so the sum below can't overflow.
    if (digits == 0 || digits == std::string_view::npos || digits > 9)
        return std::nullopt;
    for (char c : line.substr(0, digits)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        request.id = request.id * 10 + static_cast<std::uint32_t>(c - '0');
    }
    line.remove_prefix(digits + 1);
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    request.page = std::string(line.substr(0, space));
    // Only the first two spaces separate fields: "7 settings ul li" gives the selector "ul li".
    request.selector = std::string(line.substr(space + 1));
    if (request.page != "chrome" && request.page != "overlay" && request.page != "settings")
        return std::nullopt;
    if (request.selector.empty() || request.selector.size() > MAX_SELECTOR)
        return std::nullopt;
    return request;
}

std::string probe_expression(std::string const& selector)
{
    // The function is already in parentheses, so adding an argument list calls it at once:
    // (function ...)("#go"). Writing the selector as a JSON string keeps quotes and backslashes in
    // it from ending the argument.
    std::string script = PROBE_FUNCTION;
    script += '(';
    append_json_string(script, selector);
    script += ')';
    return script;
}

void answer_probe(AppState& state, ProbeRequest const& request, std::function<void(std::string)> reply)
{
    platform::Rect bounds;
    auto* view = probe_view(state, request.page, bounds);
    // Built now and copied into the callback, because `request` and `bounds` may be gone when the
    // page answers. The place reported is therefore that of the moment of asking.
    std::string head = "{\"id\":" + std::to_string(request.id) + ",\"x\":" + std::to_string(bounds.x) +
                       ",\"y\":" + std::to_string(bounds.y) + ",\"result\":";
    if (!view) {
        reply(head + "null}");
        return;
    }
    view->evaluate_script(probe_expression(request.selector),
                          [head, reply = std::move(reply)](std::optional<std::string> json) {
                              // An evaluation without a result gives null, the same answer as for
                              // a page that is not open.
                              reply(head + json.value_or("null") + "}");
                          });
}

bool start_probe_if_asked(Proxy const& proxy)
{
    char const* path = std::getenv(TEST_PROBE_VARIABLE);
    if (!path)
        return false;
    // Connecting happens on the calling thread, so the result is known before the function
    // returns.
    int fd = connect_probe(path);
    if (fd < 0) {
        debug_log(std::string("sonda de pruebas rechazada: ") + path);
        return false;
    }
    // The channel takes over `fd` here; nothing else may close it from now on.
    std::thread(read_queries, std::make_shared<ProbeChannel>(fd), proxy).detach();
    return true;
}

}  // namespace sorvel
