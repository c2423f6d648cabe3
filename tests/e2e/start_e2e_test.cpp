// The program's start on the real binary: its command line, and a second
// start on a data folder that a browser already holds.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "core/instance.h"
#include "core/stores.h"
#include "support/e2e.h"

using namespace sorvel;
using namespace sorvel::test;
using namespace std::chrono_literals;

namespace {

// The code stays -1 unless the process ends by itself, so a run that was killed or ended by a
// signal matches no code a test expects.
struct Run {
    int code = -1;
    std::string out, err;
};

// The binary at `binary` with `args`, its output kept; the environment is the test's.
Run run_binary(std::filesystem::path const& binary, std::vector<std::string> args)
{
    // Files take the output, not pipes: the child can print any amount while the parent only waits
    // for it, where a full pipe would block it.
    TempDir outputs;
    auto const out = (outputs / "out").string(), err = (outputs / "err").string();
    std::string path = binary.string();
    // The pointers lead into path and args, so neither may change until the child has called
    // execv; args is taken by value because execv wants writable char pointers.
    std::vector<char*> argv{path.data()};
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("SORVEL_DEBUG");
        int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    Run run;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, so the wait ends on the call that reaps
    // it and fills status. After 60 s the child is killed, and the second waitpid blocks until it
    // is reaped.
    if (!Program::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.code = WEXITSTATUS(status);
    }
    // Read only once the child has ended, when everything it wrote is in the files.
    run.out = outputs.read("out").value_or("");
    run.err = outputs.read("err").value_or("");
    return run;
}

}  // namespace

TEST(StartE2E, UnknownOptionsAreRefusedWithTheUsageAndHelpAndVersionAnswer)
{
    TempDir dir;
    std::filesystem::copy_file(SORVEL_BINARY, dir / "sorvel");
    dir.write("portable.txt", "");
    auto refused = run_binary(dir / "sorvel", {"--some-flag"});
    EXPECT_EQ(refused.code, 2);
    // rfind from position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the usage text free.
    EXPECT_EQ(refused.err.rfind("sorvel: opción desconocida: --some-flag\nUso: sorvel ", 0), 0u) << refused.err;
    EXPECT_EQ(refused.out, "");
    // Refused before anything else: no folder, no lock, no window.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));

    auto help = run_binary(dir / "sorvel", {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Uso: sorvel [OPCIÓN]… [DIRECCIÓN]…\n", 0), 0u) << help.out;
    auto version = run_binary(dir / "sorvel", {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("Sorvel ", 0), 0u) << version.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(StartE2E, TenThousandAddressesOfASecondStartAllReachTheRunningBrowser)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    server.add("/ultima", test_page("Última"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Inicio - Sorvel"));
    std::vector<std::string> addresses;
    // 9999 addresses, /p0 to /p9998, and /ultima after them make 10000. With the home tab already
    // open, the session must reach 10001 tabs.
    for (int i = 0; i < 9999; ++i)
        addresses.push_back(server.url("/p" + std::to_string(i)));
    // After "--", as a launcher that passes on whatever it got would.
    addresses.insert(addresses.begin(), "--");
    addresses.push_back(server.url("/ultima"));
    // This is the binary beside the running program's data folder, so both starts meet on the same
    // folder.
    auto again = run_binary(program.data_dir().parent_path() / "sorvel", addresses);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(program.wait_for_title("Última - Sorvel", 60s)) << program.title();
    // Declared outside the lambda so that the last session parsed is there for the failure message
    // and the checks below.
    std::optional<Session> session;
    EXPECT_TRUE(Program::wait_until([&] {
        session = parse_session(program.read_store("session.json").value_or(""));
        return session && session->tabs.size() == 10001;
    }, 60s)) << (session ? session->tabs.size() : 0);
    // A failed EXPECT does not end the test, so the size is checked again before indexing. Home is
    // tab 0, /p0 tab 1 and /ultima tab 10000, the active one.
    if (session && session->tabs.size() == 10001) {
        EXPECT_EQ(session->tabs[1], server.url("/p0"));
        EXPECT_EQ(session->tabs.back(), server.url("/ultima"));
        EXPECT_EQ(session->active, 10000u);
    }
    program.close_request();
    EXPECT_EQ(program.wait_exit(60s), 0);
}

// The running browser's lock is taken away and something else put at its
// name: a second start stops with the message that names it, and the first
// stays the folder's only writer.
TEST(StartE2E, AnythingButThisUsersFileAtTheLockStopsASecondStart)
{
    REQUIRE_DISPLAY();
    PageServer server;
    server.add("/inicio", test_page("Inicio"));
    Program program;
    program.write_store("settings.json", R"({"home":")" + server.url("/inicio") + R"("})");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.wait_for_title("Inicio - Sorvel"));
    auto const lock = program.data_dir() / INSTANCE_LOCK_FILE;
    auto const binary = program.data_dir().parent_path() / "sorvel";

    // plant expects the lock's name to be free; the loop removes what is there before each call.
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    std::vector<Case> cases = {
        {"enlace", [&] { std::filesystem::create_symlink(program.data_dir() / "otro.lock", lock); }},
        {"carpeta", [&] { std::filesystem::create_directory(lock); }},
    };
    // Giving a file to another user takes root, so this case joins the list only then.
    if (::geteuid() == 0)
        cases.push_back({"de otro usuario", [&] {
                             program.write_store(INSTANCE_LOCK_FILE, "");
                             // An ASSERT in a lambda returns from the lambda alone: the failure is
                             // recorded and the loop goes on.
                             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                         }});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The first pass removes the running browser's own lock file, later ones what the case
        // before planted. For a link, remove takes the link and not its target.
        std::filesystem::remove(lock);
        c.plant();
        auto second = run_binary(binary, {server.url("/segunda")});
        EXPECT_EQ(second.code, 1) << second.err;
        EXPECT_EQ(second.err.rfind("Sorvel no puede usar esta carpeta de datos: " + lock.string() + " ", 0), 0u)
            << second.err;
        EXPECT_NE(second.err.find("borre " + lock.string()), std::string::npos) << second.err;
        EXPECT_TRUE(program.running());
    }
    // The address given to each second start must not have reached the first browser's session.
    EXPECT_EQ(program.read_store("session.json").value_or("").find("/segunda"), std::string::npos);
    program.close_request();
    EXPECT_EQ(program.wait_exit(), 0);
}
