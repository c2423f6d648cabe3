/*
 * Starts and stops the child processes that give tests an X display, and runs short commands with
 * their output captured. The constructor starts Xvfb, learns the display number through a pipe,
 * changes the environment and then starts openbox, polling with wmctrl until a window manager
 * answers. Each step needs the one before it, and the first failure leaves its text in the error
 * string. Children inherit the environment of this process, so the changes to it also decide which
 * display they use.
 */
#include "support/virtual_display.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string find_program(std::string const& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // `end` becomes dirs.size() for the last entry, so `start` then passes the size and the loop
    // ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Starts a program with stdin and stderr on /dev/null, stdout on `out_fd`
// (or /dev/null when -1) and `keep_fd` duplicated to `keep_as`. The child
// is killed when the thread that started it goes, so that a crashed test
// leaves no X server behind.
pid_t spawn(std::vector<std::string> const& argv, int out_fd = -1, int keep_fd = -1, int keep_as = -1)
{
    // The lookup and the argument array allocate memory, so both are finished before fork.
    std::string program = find_program(argv.at(0));
    if (program.empty())
        return -1;
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls from here on: the parent has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, the death signal would not come; the changed
    // parent id shows that.
    if (getppid() != parent)
        _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(null_fd, 2);
    if (keep_fd >= 0)
        dup2(keep_fd, keep_as);
    // A new process group, so that a terminal's Ctrl+C reaches only the tests.
    setpgid(0, 0);
    execve(program.c_str(), args.data(), environ);
    _exit(127);
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    // SIGTERM gives the program 5 seconds to end by itself before SIGKILL. waitpid returns 0 while
    // it still runs, and any other result ends the loop.
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Marks the process as gone, so a second call does nothing and cannot signal a reused pid.
    pid = -1;
}

}  // namespace

CommandResult run_command(std::vector<std::string> const& argv)
{
    CommandResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    pid_t pid = spawn(argv, fds[1]);
    // The parent must drop its copy of the write end, or read would not see the end of output when
    // the child finishes.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A command gets 30 seconds in total. After the kill WIFEXITED is false, so exit_code
        // stays -1.
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout goes back to the top, where the deadline check kills the command.
        if (ready <= 0)
            continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

VirtualDisplay::VirtualDisplay(std::string const& screen)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Xvfb picks a free display number itself and writes it to this descriptor.
    int const display_fd = 9;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(display_fd), "-screen", "0", screen,
                   "-nolisten", "tcp"},
                  -1, fds[1], display_fd);
    close(fds[1]);
    if (xvfb_ < 0) {
        close(fds[0]);
        error_ = "Xvfb could not be started";
        return;
    }

    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // The newline shows that the number is complete, since a read may return just a part of it. If
    // Xvfb exits early, the read gives 0 and the wait ends at once.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c[32];
        ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0)
            break;
        number.append(c, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not report a display number";
        stop(xvfb_);
        return;
    }
    name_ = ":" + number;

    // Variables that were set and those that were not are kept apart, so the destructor can
    // restore the first and remove the second.
    for (char const* var : {"DISPLAY", "GDK_BACKEND", "WAYLAND_DISPLAY"}) {
        if (char const* old = std::getenv(var))
            saved_env_.emplace_back(var, old);
        else
            unset_env_.emplace_back(var);
    }
    // This must come before openbox and wmctrl start, because spawn hands them the current
    // environment.
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");

    openbox_ = spawn({"openbox"});
    if (openbox_ < 0) {
        error_ = "openbox could not be started";
        return;
    }
    deadline = Clock::now() + std::chrono::seconds(20);
    while (run_command({"wmctrl", "-m"}).exit_code != 0) {
        if (Clock::now() > deadline) {
            error_ = "the window manager did not come up on " + name_;
            return;
        }
        // On a busy machine openbox sometimes gives up while the display is
        // still settling; start it again.
        int status = 0;
        // A pid returned here means that openbox has ended and been reaped, so its old pid may be
        // replaced.
        if (waitpid(openbox_, &status, WNOHANG) == openbox_)
            openbox_ = spawn({"openbox"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

VirtualDisplay::~VirtualDisplay()
{
    // openbox is a client of Xvfb, so it is stopped first.
    stop(openbox_);
    stop(xvfb_);
    for (auto const& [var, value] : saved_env_)
        setenv(var.c_str(), value.c_str(), 1);
    for (auto const& var : unset_env_)
        unsetenv(var.c_str());
}

VirtualDisplay& VirtualDisplay::shared()
{
    static VirtualDisplay display;
    return display;
}

}  // namespace sorvel::test
