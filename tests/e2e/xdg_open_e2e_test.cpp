// A local page opened the way a desktop user opens one: `xdg-open fichero.html` with Sorvel as
// the default for text/html, through the launcher as it is installed. The build is installed into
// a private prefix, and the desktop's defaults are set only inside the test's environment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/e2e.h"
#include "support/processes.h"
#include "support/temp_dir.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

std::filesystem::path build_dir() { return std::filesystem::path(SORVEL_BINARY).parent_path(); }

// The build installed into a private prefix that keeps the program's data beside it, and a
// desktop whose default for text/html is the installed launcher.
class InstalledDesktop {
public:
    InstalledDesktop()
    {
        installed_ =
            run_command({"cmake", "--install", build_dir().string(), "--prefix", prefix_.path().string()}).exit_code ==
            0;
        prefix_.write("bin/portable.txt", "");
        config_.write("mimeapps.list", "[Default Applications]\ntext/html=sorvel.desktop\n");
        // Another program that takes web pages, found first: without the default xdg-open would
        // pick it, and it fails.
        home_.write(".local/share/applications/otro.desktop",
                    "[Desktop Entry]\nType=Application\nName=Otro\nExec=false %U\nMimeType=text/html;\n");
    }

    bool installed() const { return installed_; }
    std::filesystem::path program() const { return prefix_.path() / "bin" / "sorvel"; }
    std::filesystem::path errors_path() const { return home_.path() / "stderr.txt"; }

    // Only what a plain X session without a desktop environment has, so that xdg-open takes
    // its generic way: the default from mimeapps.list, the launcher from the data folders.
    void apply_environment() const
    {
        for (char const* var :
             {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "DE", "GNOME_DESKTOP_SESSION_ID",
              "KDE_FULL_SESSION", "MATE_DESKTOP_SESSION_ID", "BROWSER", "DBUS_SESSION_BUS_ADDRESS", "SORVEL_DEBUG",
              "SORVEL_DEMO", "SORVEL_TEST_FS", "SORVEL_TEST_PROBE"})
            ::unsetenv(var);
        auto const share = (prefix_.path() / "share").string();
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_.path() / ".local/share").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (share + ":/usr/local/share:/usr/share").c_str(), 1);
        char const* path = ::getenv("PATH");
        auto const bin = (prefix_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        ::setenv("PATH", bin.c_str(), 1);
        // The engine leaks at exit by design; a sanitizer build still reports everything else.
        char const* asan = ::getenv("ASAN_OPTIONS");
        auto const options = asan && *asan ? std::string(asan) + ":detect_leaks=0" : std::string("detect_leaks=0");
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }

    // The installed program's running processes, whoever started them.
    std::set<pid_t> programs() const
    {
        std::set<pid_t> found;
        auto const installed = std::filesystem::weakly_canonical(program());
        for (auto const& [pid, info] : process_table()) {
            std::error_code ec;
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && exe == installed)
                found.insert(pid);
        }
        return found;
    }

    // Nothing this test started outlives it, even when it fails half-way.
    ~InstalledDesktop()
    {
        for (pid_t pid : programs())
            ::kill(pid, SIGKILL);
    }

private:
    TempDir prefix_, config_, home_;
    bool installed_ = false;
};

// One run of xdg-open from `folder`, in its own process group.
class XdgOpen {
public:
    XdgOpen(InstalledDesktop const& desktop, std::filesystem::path const& folder, std::string const& file)
    {
        auto const errors = desktop.errors_path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            desktop.apply_environment();
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (err >= 0)
                ::dup2(err, 2);
            ::execlp("xdg-open", "xdg-open", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~XdgOpen()
    {
        if (pid_ > 0 && !code_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s)
    {
        Program::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            limit);
        return code_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

// The visible main window of the process `pid`, once it has one.
std::optional<std::string> window_of(pid_t pid)
{
    std::optional<std::string> found;
    Program::wait_until([&] {
        auto line = trimmed(run_command({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                         "--name", "Sorvel"})
                                .out);
        if (auto nl = line.find('\n'); nl != std::string::npos)
            line = line.substr(0, nl);
        if (!line.empty())
            found = line;
        return found.has_value();
    });
    return found;
}

}  // namespace

TEST(XdgOpenE2E, AFileOpensInTheInstalledDefaultAndASecondFromAnotherFolderReachesItsWindow)
{
    REQUIRE_DISPLAY();
    if (run_command({"sh", "-c", "command -v xdg-open"}).exit_code != 0)
        GTEST_SKIP() << "xdg-open is not installed (xdg-utils)";
    InstalledDesktop desktop;
    ASSERT_TRUE(desktop.installed()) << "cmake --install " << build_dir();
    TempDir first, second;
    first.write("fichero.html", test_page("Fichero local"));
    second.write("sub/otro fichero.html", test_page("Otro fichero"));

    XdgOpen opener(desktop, first.path(), "fichero.html");
    std::set<pid_t> programs;
    Program::wait_until([&] { return !(programs = desktop.programs()).empty() || opener.wait_exit(0ms); });
    ASSERT_FALSE(programs.empty()) << "xdg-open started no installed program; it ended with "
                                   << opener.wait_exit(0ms).value_or(-1) << ":\n"
                                   << read_file(desktop.errors_path()).value_or("");
    ASSERT_EQ(programs.size(), 1u);
    pid_t const program = *programs.begin();
    EXPECT_TRUE(descends_from(process_table(), program, opener.pid()));
    auto window = window_of(program);
    ASSERT_TRUE(window) << read_file(desktop.errors_path()).value_or("");
    EXPECT_TRUE(Program::wait_until([&] { return window_name(*window) == "Fichero local - Sorvel"; }))
        << window_name(*window);

    // The launcher starts the program again; it hands the file to the one running and ends.
    {
        XdgOpen again(desktop, second.path(), "sub/otro fichero.html");
        EXPECT_EQ(again.wait_exit(), 0) << read_file(desktop.errors_path()).value_or("");
    }
    EXPECT_TRUE(Program::wait_until([&] { return window_name(*window) == "Otro fichero - Sorvel"; }))
        << window_name(*window);
    EXPECT_EQ(desktop.programs(), std::set<pid_t>{program});

    run_command({"wmctrl", "-i", "-c", *window});
    EXPECT_EQ(opener.wait_exit(), 0) << read_file(desktop.errors_path()).value_or("");
    EXPECT_TRUE(Program::wait_until([&] { return desktop.programs().empty(); }));
    auto errors = read_file(desktop.errors_path()).value_or("");
    EXPECT_FALSE(has_sanitizer_report(errors)) << errors;
}
