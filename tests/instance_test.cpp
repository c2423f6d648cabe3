// One browser per data folder, with real locks and real sockets in a temporary
// folder; second starts run in this process or in a child process.

#include "core/instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// What the running browser received, for the test to wait on.
struct Inbox {
    // The handler runs on another thread than the test, since a test blocks in its own second
    // start while the first browser receives the request. This mutex guards `requests` between the
    // two.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> requests;

    // The handler keeps a pointer to this Inbox, so the Inbox must outlive the browser that holds
    // it. The tests declare the inbox before `first`, and locals are destroyed in reverse order.
    InstanceRequestHandler handler()
    {
        return [this](std::vector<std::string> addresses) {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(addresses));
            changed.notify_all();
        };
    }
    // Requests that came before the call count too, because the condition is tested before
    // sleeping. After five seconds it returns whatever has arrived, so callers check the size
    // themselves.
    std::vector<std::vector<std::string>> wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return requests.size() >= count; });
        return requests;
    }
};

// Connects without going through start_instance, so a test can send bytes of its own choosing. The
// path and its final null must fit in sun_path. The caller closes the descriptor; -1 means that
// nobody accepted the connection.
int connect_raw(std::filesystem::path const& dir)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (dir / INSTANCE_SOCKET_FILE).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` as one request and returns the one-byte answer, or 0 for none.
char send_raw(std::filesystem::path const& dir, std::string const& bytes)
{
    int fd = connect_raw(dir);
    if (fd < 0)
        return 0;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The sending half is already shut, which marks the end of the request for the reader. The
    // limit turns a missing answer into 0 after five seconds instead of a hung test.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char answer = 0;
    if (::recv(fd, &answer, 1, 0) != 1)
        answer = 0;
    ::close(fd);
    return answer;
}

TEST(Instance, SecondStartHandsItsAddressesToTheFirst)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_EQ(first.role, InstanceStart::Role::primary);
    ASSERT_TRUE(first.primary->locked());
    ASSERT_TRUE(first.primary->listening());
    // lstat looks at the name itself, so a link put there would not pass for the socket. Masking
    // with 0777 drops the file type and leaves the permissions: read and write for the owner,
    // nothing for others.
    struct stat info {};
    ASSERT_EQ(::lstat((dir / INSTANCE_SOCKET_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A space and a two-byte UTF-8 letter show that addresses arrive byte for byte, without
    // splitting or escaping.
    std::vector<std::string> const addresses = {"https://a.example/", "b c", "https://\xC3\xB1.example/"};
    auto second = start_instance(dir.path(), addresses, [](auto) { ADD_FAILURE() << "a second primary"; });
    EXPECT_EQ(second.role, InstanceStart::Role::handed_over);
    EXPECT_FALSE(second.primary);
    // No address: only a request to bring the window forward.
    EXPECT_EQ(start_instance(dir.path(), {}, {}).role, InstanceStart::Role::handed_over);
    auto requests = inbox.wait_for(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], addresses);
    EXPECT_TRUE(requests[1].empty());
}

TEST(Instance, SecondProcessHandsOverAndTheFolderIsFreeAfterTheFirstEnds)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_EQ(first.role, InstanceStart::Role::primary);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so its copies of `first` and `dir` are not destroyed. Their
    // destructors would otherwise act on the socket and folder that the parent still uses.
    if (child == 0) {
        auto second = start_instance(dir.path(), {"https://child.example/"}, {});
        ::_exit(second.role == InstanceStart::Role::handed_over ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::vector<std::string>>{{"https://child.example/"}}));

    // Destroying the primary has to remove the socket and give up the lock; without the second,
    // the start below could not become primary in the same folder.
    first.primary.reset();
    EXPECT_FALSE(std::filesystem::exists(dir / INSTANCE_SOCKET_FILE));
    auto again = start_instance(dir.path(), {}, {});
    EXPECT_EQ(again.role, InstanceStart::Role::primary);
    EXPECT_TRUE(again.primary->listening());
}

// A browser that was killed leaves its socket behind; the next one replaces it.
TEST(Instance, StaleSocketOfADeadBrowserIsReplaced)
{
    TempDir dir;
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        auto path = (dir / INSTANCE_SOCKET_FILE).string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Closing a bound socket does not remove its name from the folder. What stays is a socket
        // file with no listener and no lock held, as after a kill.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_EQ(first.role, InstanceStart::Role::primary);
    EXPECT_TRUE(first.primary->listening());
    EXPECT_EQ(start_instance(dir.path(), {"x"}, {}).role, InstanceStart::Role::handed_over);
    EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

// Something that is not a socket at the name is left alone; a second start
// cannot reach the first and says so.
TEST(Instance, UnreachableFirstGivesTheMessage)
{
    TempDir dir;
    dir.write(INSTANCE_SOCKET_FILE, "keep");
    auto first = start_instance(dir.path(), {}, {});
    ASSERT_EQ(first.role, InstanceStart::Role::primary);
    EXPECT_TRUE(first.primary->locked());
    EXPECT_FALSE(first.primary->listening());
    EXPECT_EQ(dir.read(INSTANCE_SOCKET_FILE), "keep");
    // The first holds the lock, so this start cannot become primary, and there is no socket to
    // hand its address to. The short limit keeps the test quick.
    auto second = start_instance(dir.path(), {"https://a/"}, {}, 300ms);
    EXPECT_EQ(second.role, InstanceStart::Role::refused);
    EXPECT_EQ(second.message, "Sorvel ya está abierto con esta carpeta de datos");
}

// A holder of the lock that accepts connections but never answers does not
// keep the second start waiting beyond its bound.
TEST(Instance, SilentHolderDoesNotHangTheSecondStart)
{
    TempDir dir;
    // The test itself plays the first browser here: it holds the lock and listens, but never calls
    // accept.
    int lock_fd = ::open((dir / INSTANCE_LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (dir / INSTANCE_SOCKET_FILE).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into this queue without an accept, so the second start can
    // connect and send, and then waits for an answer that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);
    auto started = std::chrono::steady_clock::now();
    auto second = start_instance(dir.path(), {"https://a/"}, {}, 400ms);
    EXPECT_EQ(second.role, InstanceStart::Role::refused);
    // Three seconds is far above the 400 ms asked for, so a slow machine does not fail the test,
    // while an unbounded wait would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ::close(listener);
    ::close(lock_fd);
}

TEST(Instance, LockFileIsNeverALink)
{
    TempDir dir;
    dir.write("elsewhere", "untouched");
    // With a link at the lock's name the browser still starts, but with neither lock nor socket.
    // The unchanged text of the target shows that the link was not written through.
    std::filesystem::create_symlink(dir / "elsewhere", dir / INSTANCE_LOCK_FILE);
    auto first = start_instance(dir.path(), {}, {});
    EXPECT_EQ(first.role, InstanceStart::Role::primary);
    EXPECT_FALSE(first.primary->locked());
    EXPECT_FALSE(first.primary->listening());
    EXPECT_EQ(dir.read("elsewhere"), "untouched");
}

TEST(Instance, RequestsBeyondTheBoundsAreRefused)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());

    // Exactly the limit is accepted with 'y'; one address more turns the answer into 'n'.
    std::vector<std::string> many(INSTANCE_ADDRESS_LIMIT, "https://a/");
    EXPECT_EQ(send_raw(dir.path(), instance_request(many)), 'y');
    many.push_back("https://one-too-many/");
    EXPECT_EQ(send_raw(dir.path(), instance_request(many)), 'n');
    // A single address is enough to pass the size bound: ten bytes of prefix plus
    // INSTANCE_MESSAGE_LIMIT more.
    std::string big = "https://a/" + std::string(INSTANCE_MESSAGE_LIMIT, 'x');
    EXPECT_EQ(send_raw(dir.path(), instance_request({big})), 'n');
    EXPECT_EQ(send_raw(dir.path(), "GET / HTTP/1.0\r\n\r\n"), 'n');
    // Same refusals on the sending side: nothing is sent that would be refused.
    EXPECT_EQ(start_instance(dir.path(), many, {}).role, InstanceStart::Role::refused);

    // Of the requests above, the one with exactly the permitted number of addresses is the one
    // expected to reach the handler.
    auto requests = inbox.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), INSTANCE_ADDRESS_LIMIT);
}

TEST(Instance, RequestFormat)
{
    struct Case {
        std::string bytes;
        std::optional<std::vector<std::string>> expected;
    };
    using namespace std::string_literals;
    // The opening word and each address end with a null byte. So `a\0\0b\0` after the word reads
    // as "a", "" and "b", and a missing last null makes the whole request invalid. The s suffix
    // keeps the embedded nulls, where a plain literal would be cut at the first one.
    std::vector<Case> const cases = {
        {"sorvel-open\0"s, std::vector<std::string>{}},
        {"sorvel-open\0a\0\0b\0"s, std::vector<std::string>{"a", "", "b"}},
        {"sorvel-open\0a"s, std::nullopt},
        {"sorvel-open"s, std::nullopt},
        {"sorvel-openx\0"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(parse_instance_request(c.bytes), c.expected);
    }
    // Writing and reading back must agree, also for an empty address in the middle.
    std::vector<std::string> addresses = {"https://a/", "", "\xC3\xB1"};
    EXPECT_EQ(parse_instance_request(instance_request(addresses)), addresses);
}

// Another user reaching the socket (here through modes opened on purpose) is
// not listened to.
TEST(Instance, OtherUsersAreNotListenedTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / INSTANCE_SOCKET_FILE).c_str(), 0666);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is changed, the process no longer has the right to
        // change its group. Exit code 2 means that the switch failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = connect_raw(dir.path());
        if (fd < 0)
            ::_exit(3);  // the test would show nothing
        auto request = instance_request({"https://other-user/"});
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Success for the child is the absence of an answer byte, so it exits with 1 if one
        // arrives. No receive limit is set, so it relies on the browser closing the connection.
        char answer = 0;
        ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The same user still gets through afterwards.
    EXPECT_EQ(start_instance(dir.path(), {"https://same-user/"}, {}).role, InstanceStart::Role::handed_over);
    auto requests = inbox.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::vector<std::string>{"https://same-user/"});
}

TEST(Instance, DeepDataFolderStillWorks)
{
    TempDir dir;
    auto deep = dir.path();
    // A socket address on Linux holds 108 bytes of path, so this folder cannot be named in one
    // directly. Each round adds 30 characters: from 20 the length goes 50, 80, 110, 140 and stops
    // at 170.
    while (deep.string().size() < 150)
        deep /= "carpeta-de-datos-muy-profunda";
    std::filesystem::create_directories(deep);
    Inbox inbox;
    auto first = start_instance(deep, {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());
    EXPECT_EQ(start_instance(deep, {"https://deep/"}, {}).role, InstanceStart::Role::handed_over);
    EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

}  // namespace
}  // namespace sorvel
