/*
 * Runs the real browser binary in a child process on a virtual display and drives it from outside,
 * while a small HTTP server on the loopback address serves the pages it loads. Input goes through
 * X command-line tools, and what the pages show comes back as JSON over a probe socket; the
 * waiting helpers poll these until a condition holds or time runs out. A Program has to be started
 * before it takes input, since start() finds the window the other calls aim at. The server answers
 * connections on threads of their own, which share its tables under one mutex.
 */
#include "support/e2e.h"
#include "support/page_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvel::test {

namespace {

using namespace std::chrono_literals;

}  // namespace

// With port 0 the kernel picks a free port, and the result carries the number it chose. With
// backlog 0 the socket is bound but does not listen, so connections to it are refused. The caller
// owns the descriptor.
LoopbackSocket bind_loopback(int port, int backlog)
{
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (backlog > 0)
        ::listen(s.fd, backlog);
    // Read back from the socket, because `addr` still holds the requested port, which may be 0.
    socklen_t len = sizeof addr;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);
    return s;
}

// The port is known before the thread starts, so url() can be used as soon as the constructor
// returns.
PageServer::PageServer(int port)
{
    auto bound = bind_loopback(port);
    listener_ = bound.fd;
    port_ = bound.port;
    thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer()
{
    {
        // Set under the mutex so that an answering thread cannot test the flag, miss the
        // notification and then sleep on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The accepting thread is joined first because it is the one that appends to `clients_`; after
    // that the list no longer changes and can be walked without the lock.
    thread_.join();
    for (auto& client : clients_)
        client.join();
    // The answering threads left these connections open on purpose, and they have all ended by
    // now, so no more can be added.
    for (int fd : silent_clients_)
        ::close(fd);
    ::close(listener_);
}

void PageServer::add(std::string const& path, std::string const& html)
{
    std::lock_guard lock(mutex_);
    pages_[path] = html;
}

// The attachment header makes the engine download the bytes instead of showing them. Headers are
// kept apart from the body: a later add() on the same path replaces the bytes and keeps the
// headers.
void PageServer::add_download(std::string const& path, std::string const& file_name, std::string const& bytes)
{
    std::lock_guard lock(mutex_);
    pages_[path] = bytes;
    headers_[path] = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                     file_name + "\"\r\n";
}

void PageServer::add_file(std::string const& path, std::string const& content_type, std::string const& bytes)
{
    std::lock_guard lock(mutex_);
    pages_[path] = bytes;
    headers_[path] = "Content-Type: " + content_type + "\r\n";
}

void PageServer::add_redirect(std::string const& path, std::string const& location)
{
    std::lock_guard lock(mutex_);
    redirects_[path] = location;
}

std::string PageServer::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, in the order in which the requests were read, so the caller can look at it while
// the server goes on.
std::vector<std::string> PageServer::requested()
{
    std::lock_guard lock(mutex_);
    return requested_;
}

void PageServer::add_response(std::string const& path, Response response)
{
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
    // Registering a path closes it again, so a release() made before add_held() has no effect.
    released_[path] = false;
}

void PageServer::add_status(std::string const& path, int status, std::string const& body)
{
    Response r;
    r.status = status;
    // An empty body becomes a page titled with the number, so status 503 gives a window title that
    // a test can wait for.
    r.body = body.empty() ? "<title>" + std::to_string(status) + "</title>" : body;
    add_response(path, std::move(r));
}

void PageServer::add_slow(std::string const& path, std::string const& html, std::chrono::milliseconds delay)
{
    Response r;
    r.body = html;
    r.delay = delay;
    add_response(path, std::move(r));
}

// The request is recorded at once, but its answer waits for release() or for the end of the
// server.
void PageServer::add_held(std::string const& path, std::string const& html)
{
    Response r;
    r.body = html;
    r.held = true;
    add_response(path, std::move(r));
}

void PageServer::release(std::string const& path)
{
    {
        std::lock_guard lock(mutex_);
        // The path stays released: later requests for it are not held either, until it is
        // registered again.
        released_[path] = true;
    }
    changed_.notify_all();
}

// Compares the whole request target, query included, so "/a?x=1" is not a hit for "/a".
std::size_t PageServer::hits(std::string const& path)
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(requested_.begin(), requested_.end(), path));
}

// Counts from the start of the server, not from this call. To wait for one more request, pass the
// number of earlier hits plus one.
bool PageServer::wait_for_request(std::string const& path, std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count(requested_.begin(), requested_.end(), path)) >= count;
    });
}

void PageServer::serve()
{
    for (;;) {
        pollfd p{listener_, POLLIN, 0};
        // Waking every 200 ms lets the loop see `stopping_` even when nobody connects.
        if (::poll(&p, 1, 200) < 0)
            return;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        if (!(p.revents & POLLIN))
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // One thread per connection, so that a delayed or held answer does not keep other pages
        // from loading.
        clients_.emplace_back([this, client] { answer(client); });
    }
}

// Reads the request up to the blank line that ends its headers, picks an answer by path and closes
// the connection, except for a silent response, which stays open.
void PageServer::answer(int client)
{
    std::string request;
    char buffer[4096];
    // After two seconds without data the loop below gives up and what has arrived is used. A
    // connection that sent nothing is therefore recorded and answered as a request for "/".
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string path = "/";
    if (auto sp = request.find(' '); sp != std::string::npos) {
        auto end = request.find(' ', sp + 1);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters
        // from 4: "/a".
        path = request.substr(sp + 1, end - sp - 1);
    }
    std::optional<std::string> body;
    std::string headers = "Content-Type: text/html; charset=utf-8\r\n";
    std::optional<std::string> redirect;
    std::optional<Response> special;
    {
        // Everything needed is copied out under the lock, so that sending to a slow client does
        // not hold up the other threads.
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        if (auto it = redirects_.find(path); it != redirects_.end())
            redirect = it->second;
        if (auto it = pages_.find(path); it != pages_.end())
            body = it->second;
        if (auto it = headers_.find(path); it != headers_.end())
            headers = it->second;
        // A redirect or a plain page on the same path wins over a registered response.
        if (auto it = responses_.find(path); it != responses_.end() && !redirect && !body)
            special = it->second;
    }
    changed_.notify_all();
    // The waiters were woken before any delay or hold below, so a test can see the request arrive
    // while its answer is still pending.
    int status = 200;
    if (special) {
        if (special->silent) {
            // The descriptor is kept so that the client sees an open connection without data; the
            // destructor closes it.
            std::lock_guard lock(mutex_);
            silent_clients_.push_back(client);
            return;
        }
        // Closed without a single byte, which the client sees as a connection that broke off.
        if (special->cut) {
            ::close(client);
            return;
        }
        std::unique_lock lock(mutex_);
        // A wait on the condition rather than a sleep, so that the destructor need not sit out the
        // delay. The mutex is free meanwhile.
        changed_.wait_for(lock, special->delay, [&] { return stopping_; });
        if (special->held)
            changed_.wait(lock, [&] { return stopping_ || released_[path]; });
        status = special->status;
        headers = special->headers;
        body = special->body;
    }
    // A redirect comes first, then a body with its status, then 404 for unknown paths.
    std::string response = redirect ? "HTTP/1.0 302 Found\r\nLocation: " + *redirect + "\r\n"
                           : body   ? "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Fallo") +
                                        "\r\n" + headers
                                    : "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n";
    // Without this a redirect with no page would carry the 404 text as its body.
    if (redirect)
        body = "";
    std::string content = body.value_or("<title>404</title>");
    response += "Content-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
    ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(client);
}

Program::Program(Env env, std::vector<std::string> wrapper)
    : display_(VirtualDisplay::shared()), env_(std::move(env)), wrapper_(std::move(wrapper))
{
    // The program runs from its own copy in a temporary folder, next to its data, so stores can be
    // written before start() and tests do not share them.
    std::filesystem::copy_file(SORVEL_BINARY, dir_.path() / "sorvel");
    dir_.write("portable.txt", "");
    std::filesystem::create_directories(data_dir());
    probe_ = std::make_unique<ProbeSocket>(dir_.path() / "probe");
}

Program::~Program()
{
    // A program that has already been collected is not signalled again. Standard error is checked
    // after the kill, when no more can be written to it by that process.
    if (pid_ > 0 && !exit_code_)
        kill_now();
    check_stderr();
}

std::string Program::stderr_text() const { return read_file(stderr_path()).value_or(""); }

// Looks at what was added since the last call: if 100 bytes were checked and the file now has 140,
// the last 40 are examined. A report is thus raised once, even though wait_exit() and the
// destructor both come here.
void Program::check_stderr()
{
    auto text = stderr_text();
    if (text.size() <= stderr_checked_)
        return;
    auto fresh = text.substr(stderr_checked_);
    stderr_checked_ = text.size();
    // A sanitizer report fails the test by itself. Other output is shown just when the test has
    // already failed, as help in finding the cause.
    if (has_sanitizer_report(fresh))
        ADD_FAILURE() << "the program reported a fault on its standard error:\n" << fresh;
    else if (::testing::Test::HasFailure() && !fresh.empty())
        std::fprintf(stderr, "standard error of the program:\n%s\n", fresh.c_str());
}

bool has_sanitizer_report(std::string const& text)
{
    for (auto marker : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
        if (text.find(marker) != std::string::npos)
            return true;
    return false;
}

void Program::write_store(std::string const& name, std::string const& text) const
{
    dir_.write(std::filesystem::path("data") / name, text);
}

std::optional<std::string> Program::read_store(std::string const& name) const { return read_file(data_dir() / name); }

// Returns true once a visible window of the new process is found, which says nothing yet about its
// pages; wait_for_chrome() covers that.
bool Program::start(std::vector<std::string> const& args)
{
    if (!display_.ok())
        return false;
    exit_code_.reset();  // a program may be started again after it ended
    // Prepared before the fork, so that the child of this threaded process does as little as it can.
    // The engine leaks at exit by design; everything else a sanitizer build reports still fails the test.
    char const* asan_now = ::getenv("ASAN_OPTIONS");
    // Added at the end because a later option overrides an earlier one: "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    std::string const asan = asan_now && *asan_now ? std::string(asan_now) + ":detect_leaks=0" : "detect_leaks=0";
    std::string const err_path = stderr_path().string();
    auto const binary = (dir_.path() / "sorvel").string();
    // Every run of the program connects to the probe anew.
    probe_->disconnect();
    std::string const probe_path = probe_->path().string();
    pid_ = ::fork();
    // The child becomes the leader of its own process group, so that kill_now() also reaches the
    // processes it starts.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::unsetenv("SORVEL_DEBUG");
        ::unsetenv("SORVEL_DEMO");
        ::unsetenv("SORVEL_TEST_FS");
        ::setenv("SORVEL_TEST_PROBE", probe_path.c_str(), 1);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // Applied after the settings above, so a test can put back a variable that was just
        // removed.
        for (auto const& [k, v] : env_)
            ::setenv(k.c_str(), v.c_str(), 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        // Appended, so that a program started again keeps what the first run said.
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        // The wrapper's words, the program, then the program's own arguments.
        std::vector<char*> argv;
        for (auto& arg : wrapper_)
            argv.push_back(arg.data());
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // exec needs the closing null. The first word is looked up in PATH, so a wrapper can be
        // given by its bare name; if it cannot be run the child ends with 127.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return wait_until([&] {
        // With --all a window must match both the process and the name; without it either one
        // would do.
        auto found = run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "Sorvel"});
        auto line = trimmed(found.out);
        // There may be several ids, one per line; the first is taken as the main window.
        if (auto nl = line.find('\n'); nl != std::string::npos)
            line = line.substr(0, nl);
        if (line.empty())
            return false;
        window_ = line;
        return true;
    });
}

// Starts the same copy a second time beside the running one and returns its exit code. The wrapper
// is not used and `pid_` stays with the first process. Empty means that it was still running at
// the limit and was killed.
std::optional<int> Program::run_again(std::vector<std::string> const& args) const
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("SORVEL_DEBUG");
        for (auto const& [k, v] : env_)
            ::setenv(k.c_str(), v.c_str(), 1);
        auto binary = (dir_.path() / "sorvel").string();
        std::vector<char*> argv{binary.data()};
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    std::optional<int> code;
    wait_until([&] {
        int status = 0;
        // With WNOHANG the call returns 0 while the child is running, so the loop goes on polling.
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        // An end by signal is reported as in a shell: signal 11 gives 128 + 11 = 139.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    });
    if (!code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return code;
}

// Also collects the exit status. A process can be collected once, so the code is stored and later
// calls answer from it without asking the system again.
bool Program::running()
{
    if (pid_ <= 0 || exit_code_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit)
{
    wait_until([&] { return !running(); }, limit);
    // Checked after the end, when the program's last words are in the file; a program still
    // running is left for a later check.
    if (exit_code_)
        check_stderr();
    return exit_code_;
}

void Program::kill_now()
{
    // The negative number below addresses the whole group. The second signal covers a child that
    // has not yet made itself a group leader.
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so a blocking wait is enough. The stored code is 128 + 9 = 137.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = 128 + SIGKILL;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Gives a port on which nobody listens, for tests of failed connections. The number is not
// reserved after the return.
int unused_loopback_port()
{
    auto bound = bind_loopback(0, 0);
    ::close(bound.fd);
    return bound.port;
}

std::string Program::errors() const { return stderr_text(); }

std::string Program::title() const { return trimmed(run_command({"xdotool", "getwindowname", window_}).out); }

bool Program::wait_for_title(std::string const& title, std::chrono::milliseconds limit) const
{
    return wait_until([&] { return this->title() == title; }, limit);
}

bool Program::wait_until(std::function<bool()> check, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a change during the final sleep still counts and a
    // limit of zero still checks once. The time spent inside `check` is not bounded here.
    return check();
}

void Program::activate() const { run_command({"xdotool", "windowactivate", "--sync", window_}); }

// Brings the window to the front first, because the key goes to whichever window has the focus.
void Program::key(std::string const& keys) const
{
    activate();
    run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// Unlike key() this does not activate the window, so the right field must have the focus
// beforehand.
void Program::type(std::string const& text) const { run_command({"xdotool", "type", "--delay", "20", text}); }

// Coordinates count from the window's top left corner, not the screen's.
void Program::click(int x, int y, int button) const
{
    run_command({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click",
                 std::to_string(button)});
}

// Press, click and release are in one command, so the modifier is not left down for later input.
void Program::click_with(std::string const& modifiers, int x, int y, int button) const
{
    run_command({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "keydown",
                 modifiers, "click", std::to_string(button), "keyup", modifiers});
}

void Program::double_click(int x, int y) const
{
    run_command({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click",
                 "--repeat", "2", "--delay", "80", "1"});
}

void Program::drag(int x0, int y0, int x1, int y1) const
{
    run_command({"xdotool", "mousemove", "--window", window_, std::to_string(x0), std::to_string(y0), "mousedown",
                 "1"});
    std::this_thread::sleep_for(200ms);
    // Relative steps: the window itself moves while its left or top edge follows.
    for (int i = 0; i < 10; ++i) {
        // Whole-number steps: a distance of 100 gives ten steps of 10, while 95 gives ten of 9 and
        // ends at 90. Use multiples of ten where the end point matters.
        run_command({"xdotool", "mousemove_relative", "--", std::to_string((x1 - x0) / 10), std::to_string((y1 - y0) / 10)});
        std::this_thread::sleep_for(30ms);
    }
    run_command({"xdotool", "mouseup", "1"});
}

// Asks through the window manager, as the close button would, so the program can save or object;
// kill_now() gives it no such chance.
void Program::close_request() const { run_command({"wmctrl", "-i", "-c", window_}); }

Program::Geometry Program::geometry() const
{
    auto out = run_command({"xdotool", "getwindowgeometry", "--shell", window_}).out;
    Geometry g;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto key = line.substr(0, eq);
        // For "WIDTH=800" the sign is at 5, so the number is read from 6. Lines with other keys
        // are ignored, and if the window is gone the default geometry is returned.
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}

std::vector<std::string> Program::wm_state() const
{
    auto out = run_command({"xprop", "-id", window_, "_NET_WM_STATE"}).out;
    std::vector<std::string> atoms;
    std::size_t pos = 0;
    // The trailing underscore keeps the property's own name, "_NET_WM_STATE(ATOM)", from matching.
    // After "= " the text "_NET_WM_STATE_ABOVE, _NET_WM_STATE_FOCUSED" yields two entries.
    while ((pos = out.find("_NET_WM_STATE_", pos)) != std::string::npos) {
        auto end = out.find_first_of(", \n", pos);
        atoms.push_back(out.substr(pos, end - pos));
        pos = end;
    }
    return atoms;
}

// Takes the whole screen, so popups and other windows are in the picture and positions in it are
// screen positions.
void Program::screenshot(std::filesystem::path const& path) const
{
    std::filesystem::create_directories(path.parent_path());
    run_command({"import", "-window", "root", path.string()});
}

Rgb Program::pixel(std::filesystem::path const& png, int x, int y)
{
    auto out = run_command({"convert", png.string(), "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                            "-depth", "8", "txt:-"})
                   .out;
    Rgb c;
    // The tool prints the pixel as "0,0: (r,g,b)"; the six characters searched for are skipped to
    // reach the first number. Without a match the default colour is returned.
    if (auto at = out.find("0,0: ("); at != std::string::npos)
        std::sscanf(out.c_str() + at + 6, "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

// Pixels come row by row, so the one at column c and row r is at r * width + c. A failed command
// or a region beyond the picture gives fewer entries, so check the size before indexing.
std::vector<Rgb> Program::pixels(std::filesystem::path const& png, int x, int y, int width, int height)
{
    auto out = run_command({"convert", png.string(), "-crop",
                            std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                                std::to_string(y),
                            "+repage", "-depth", "8", "rgb:-"})
                   .out;
    std::vector<Rgb> result;
    result.reserve(out.size() / 3);
    // Three raw bytes make one pixel: a region of 2 by 2 gives 12 bytes and 4 entries. The casts
    // keep a byte such as 0xFF at 255 where char is signed.
    for (std::size_t i = 0; i + 2 < out.size(); i += 3)
        result.push_back({static_cast<unsigned char>(out[i]), static_cast<unsigned char>(out[i + 1]),
                          static_cast<unsigned char>(out[i + 2])});
    return result;
}

bool Program::wait_for_screen(std::filesystem::path const& path,
                              std::function<bool(std::filesystem::path const&)> check,
                              std::chrono::milliseconds limit) const
{
    // Takes a new picture for each attempt; the last one stays at `path` for whoever examines a
    // failure.
    return wait_until(
        [&] {
            screenshot(path);
            return check(path);
        },
        limit);
}

void Program::hover(int x, int y) const
{
    run_command({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
}

bool PageElement::has_class(std::string const& name) const
{
    // Compared word by word, so "tab" does not match an element whose class is "tablist".
    std::istringstream words(cls);
    for (std::string w; words >> w;)
        if (w == name)
            return true;
    return false;
}

// A missing attribute and an empty one both give ""; look in `attrs` to tell them apart.
std::string PageElement::attr(std::string const& name) const
{
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
}

std::vector<PageElement> PageQuery::shown() const
{
    std::vector<PageElement> visible;
    std::copy_if(elements.begin(), elements.end(), std::back_inserter(visible),
                 [](PageElement const& e) { return e.visible; });
    return visible;
}

namespace {

char const* page_name(Page page)
{
    switch (page) {
    case Page::Chrome: return "chrome";
    case Page::Overlay: return "overlay";
    case Page::Settings: return "settings";
    }
    return "chrome";
}

}  // namespace

// Empty means that there was no usable answer: not started, ended, no reply or unreadable JSON.
// `exit_code_` is set by running(), wait_exit() or kill_now(), so an end not yet collected shows
// up as a missing reply.
std::optional<PageQuery> Program::query(Page page, std::string const& selector) const
{
    if (pid_ <= 0 || exit_code_)
        return std::nullopt;
    auto line = probe_->ask(page_name(page), selector);
    if (!line)
        return std::nullopt;
    auto answer = parse_json(*line);
    return answer ? page_query_from(*answer) : std::nullopt;
}

bool Program::wait_for_page(Page page, std::string const& selector, std::function<bool(PageQuery const&)> check,
                            std::chrono::milliseconds limit) const
{
    return wait_until(
        [&] {
            auto q = query(page, selector);
            // A failed query counts as "not yet", so this can be called while the page is still
            // loading.
            return q && check(*q);
        },
        limit);
}

std::optional<PageElement> Program::wait_for_element(Page page, std::string const& selector,
                                                     std::chrono::milliseconds limit) const
{
    std::optional<PageElement> found;
    wait_for_page(
        page, selector,
        [&](PageQuery const& q) {
            auto shown = q.shown();
            if (shown.empty())
                return false;
            found = shown.front();
            return true;
        },
        limit);
    return found;
}

// Counts visible elements. Waiting for 0 still needs an answer from the page, so a page that does
// not reply is not taken for an empty one.
bool Program::wait_for_count(Page page, std::string const& selector, std::size_t count,
                             std::chrono::milliseconds limit) const
{
    return wait_for_page(page, selector, [&](PageQuery const& q) { return q.shown().size() == count; }, limit);
}

std::optional<PageElement> Program::wait_for_text(Page page, std::string const& selector, std::string const& text,
                                                  std::chrono::milliseconds limit) const
{
    std::optional<PageElement> found;
    wait_for_page(
        page, selector,
        [&](PageQuery const& q) {
            // Takes the first visible element that contains `text` anywhere, so "Save" also
            // matches "Save as".
            for (auto const& e : q.shown())
                if (e.text.find(text) != std::string::npos) {
                    found = e;
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

bool Program::click_element(Page page, std::string const& selector, int button, std::string const& text) const
{
    // Waits for the element first, so a caller need not. With no text the first visible match is
    // clicked; false means that none appeared in time.
    auto element = text.empty() ? wait_for_element(page, selector) : wait_for_text(page, selector, text);
    if (!element)
        return false;
    click(element->center_x(), element->center_y(), button);
    return true;
}

bool Program::wait_for_focus(Page page, std::chrono::milliseconds limit) const
{
    // "body" is just a selector to ask with; the focus of the page as a whole is what counts.
    return wait_for_page(page, "body", [](PageQuery const& q) { return q.focus; }, limit);
}

bool Program::wait_for_chrome(std::chrono::milliseconds limit) const
{
    return wait_for_element(Page::Chrome, "#tablist .tab", limit).has_value();
}

// Both must hold, since a field can be the active one in its page while the keyboard belongs to
// another page.
bool Program::wait_for_address_focus(std::chrono::milliseconds limit) const
{
    return wait_for_page(
        Page::Chrome, "#addr",
        [](PageQuery const& q) { return q.focus && !q.elements.empty() && q.elements[0].focused; }, limit);
}

// The texts are inserted as they stand, so they may contain markup. Without the margin, page
// positions start at the corner, which keeps click coordinates simple.
std::string test_page(std::string const& title, std::string const& body, std::string const& style)
{
    return "<!doctype html><meta charset=utf-8><title>" + title + "</title><style>html,body{margin:0;height:100%}" +
           style + "</style><body>" + body + "</body>";
}

// Searches the whole display, whichever process owns the window, and returns the first id found.
std::optional<std::string> window_named(std::string const& name, std::chrono::milliseconds limit)
{
    std::optional<std::string> found;
    Program::wait_until(
        [&] {
            auto out = trimmed(run_command({"xdotool", "search", "--onlyvisible", "--name", name}).out);
            if (out.empty())
                return false;
            found = out.substr(0, out.find('\n'));
            return true;
        },
        limit);
    return found;
}

std::string window_name(std::string const& id) { return trimmed(run_command({"xdotool", "getwindowname", id}).out); }

// The program must have been started, as its main window is left out by id. Windows of the normal
// type remain, which excludes menus and tooltips that declare a type of their own.
std::vector<std::string> popup_windows(Program const& program)
{
    auto out = run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program.pid()),
                            "--name", ""})
                   .out;
    std::vector<std::string> ids;
    std::istringstream in(out);
    for (std::string id; std::getline(in, id);)
        if (!id.empty() && id != program.window() &&
            run_command({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out.find("_NET_WM_WINDOW_TYPE_NORMAL") !=
                std::string::npos)
            ids.push_back(id);
    return ids;
}

// Next to the built binary rather than in the temporary folder, so the pictures are still there
// after the test.
std::filesystem::path screenshot_dir()
{
    return std::filesystem::path(SORVEL_BINARY).parent_path() / "screenshots";
}

}  // namespace sorvel::test
