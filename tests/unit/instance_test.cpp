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
#include <functional>
#include <mutex>

#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// What the running browser received, for the test to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> requests;
    std::vector<HandOver> whole;

    InstanceRequestHandler handler()
    {
        return [this](HandOver request) {
            std::lock_guard lock(mutex);
            requests.push_back(request.addresses);
            whole.push_back(std::move(request));
            changed.notify_all();
        };
    }
    std::vector<std::vector<std::string>> wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return requests.size() >= count; });
        return requests;
    }
};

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
    struct stat info {};
    ASSERT_EQ(::lstat((dir / INSTANCE_SOCKET_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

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
    if (child == 0) {
        auto second = start_instance(dir.path(), {"https://child.example/"}, {});
        ::_exit(second.role == InstanceStart::Role::handed_over ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(inbox.wait_for(1), (std::vector<std::vector<std::string>>{{"https://child.example/"}}));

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
    auto second = start_instance(dir.path(), {"https://a/"}, {}, 300ms);
    EXPECT_EQ(second.role, InstanceStart::Role::refused);
    EXPECT_EQ(second.message, "Sorvel ya está abierto con esta carpeta de datos");
}

// A holder of the lock that accepts connections but never answers does not
// keep the second start waiting beyond its bound.
TEST(Instance, SilentHolderDoesNotHangTheSecondStart)
{
    TempDir dir;
    int lock_fd = ::open((dir / INSTANCE_LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = (dir / INSTANCE_SOCKET_FILE).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto started = std::chrono::steady_clock::now();
    auto second = start_instance(dir.path(), {"https://a/"}, {}, 400ms);
    EXPECT_EQ(second.role, InstanceStart::Role::refused);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ::close(listener);
    ::close(lock_fd);
}

// Only a regular file of this user serves as the lock. Whatever else sits at
// the name, planted before the first start or while a browser runs (its lock
// then lives on in a file no longer named), stops a start with the message
// and leaves the one writer alone.
TEST(Instance, AnythingButThisUsersFileAtTheLockStopsTheStart)
{
    struct Case {
        std::string name;
        std::function<void(TempDir const&, std::filesystem::path const&)> plant;
        std::string problem;
    };
    std::vector<Case> cases = {
        {"enlace", [](TempDir const& dir, auto const& at) {
             dir.write("elsewhere", "untouched");
             std::filesystem::create_symlink(dir / "elsewhere", at);
         }, "es un enlace simbólico"},
        {"enlace roto", [](TempDir const& dir, auto const& at) { std::filesystem::create_symlink(dir / "nada", at); },
         "es un enlace simbólico"},
        {"carpeta", [](TempDir const&, auto const& at) { std::filesystem::create_directory(at); }, "es una carpeta"},
        {"fifo", [](TempDir const&, auto const& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "no es un archivo normal"},
    };
    if (::geteuid() == 0)
        cases.push_back({"de otro usuario", [](TempDir const& dir, auto const& at) {
                             dir.write(INSTANCE_LOCK_FILE, "");
                             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                         }, "pertenece a otro usuario"});
    for (auto const& c : cases) {
        for (bool running : {false, true}) {
            SCOPED_TRACE(c.name + (running ? ", with a browser running" : ", before any start"));
            TempDir dir;
            auto const lock = dir / INSTANCE_LOCK_FILE;
            Inbox inbox;
            std::optional<InstanceStart> first;
            if (running) {
                first = start_instance(dir.path(), {}, inbox.handler());
                ASSERT_EQ(first->role, InstanceStart::Role::primary);
                ASSERT_TRUE(first->primary->locked());
                std::filesystem::remove(lock);
            }
            c.plant(dir, lock);
            auto second = start_instance(dir.path(), {"https://second.example/"}, [](auto) { ADD_FAILURE(); });
            EXPECT_EQ(second.role, InstanceStart::Role::refused);
            EXPECT_FALSE(second.primary);
            EXPECT_EQ(second.message, foreign_lock_message(lock, c.problem));
            EXPECT_NE(second.message.find(lock.string()), std::string::npos);
            EXPECT_EQ(dir.read("elsewhere").value_or("untouched"), "untouched");
            EXPECT_FALSE(std::filesystem::exists(dir / "nada"));
            if (running) {
                EXPECT_TRUE(first->primary->listening());
                EXPECT_TRUE(inbox.requests.empty());
            }
        }
    }
}

// A folder that takes no file at all cannot hold stores either: the browser
// runs, without the lock, as it runs without its stores.
TEST(Instance, UnwritableFolderRunsWithoutTheLock)
{
    TempDir dir;
    auto const missing = dir / "no-existe";
    auto start = start_instance(missing, {}, {});
    EXPECT_EQ(start.role, InstanceStart::Role::primary);
    EXPECT_FALSE(start.primary->locked());
}

TEST(Instance, RequestsBeyondTheBoundsAreRefused)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());

    std::vector<std::string> many(INSTANCE_ADDRESS_LIMIT, "https://a/");
    EXPECT_EQ(send_raw(dir.path(), instance_request(many)), 'y');
    many.push_back("https://one-too-many/");
    EXPECT_EQ(send_raw(dir.path(), instance_request(many)), 'n');
    std::string big = "https://a/" + std::string(INSTANCE_MESSAGE_LIMIT, 'x');
    EXPECT_EQ(send_raw(dir.path(), instance_request({big})), 'n');
    EXPECT_EQ(send_raw(dir.path(), "GET / HTTP/1.0\r\n\r\n"), 'n');

    auto requests = inbox.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), INSTANCE_ADDRESS_LIMIT);
}

// A second start with more than one request holds hands them all over, in
// order; an address that fits in none is counted in the message.
TEST(Instance, ManyAddressesGoOverInSeveralRequests)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back("https://sitio-" + std::to_string(i) + ".example/");
    EXPECT_EQ(start_instance(dir.path(), many, {}).role, InstanceStart::Role::handed_over);
    auto const count = (many.size() + INSTANCE_ADDRESS_LIMIT - 1) / INSTANCE_ADDRESS_LIMIT;
    auto requests = inbox.wait_for(count);
    ASSERT_EQ(requests.size(), count);
    std::vector<std::string> received;
    for (auto const& request : requests)
        received.insert(received.end(), request.begin(), request.end());
    EXPECT_EQ(received, many);

    std::string const too_long(INSTANCE_MESSAGE_LIMIT, 'x');
    auto partly = start_instance(dir.path(), {"https://a/", too_long, "https://b/"}, {});
    EXPECT_EQ(partly.role, InstanceStart::Role::refused);
    EXPECT_EQ(partly.message, "Sorvel ya está abierto con esta carpeta de datos; no se le pudieron pasar 1 de 3 "
                              "direcciones");
    requests = inbox.wait_for(count + 1);
    ASSERT_EQ(requests.size(), count + 1);
    EXPECT_EQ(requests.back(), (std::vector<std::string>{"https://a/", "https://b/"}));
}

TEST(Instance, RequestsAreCutWithinBothBounds)
{
    auto sizes = [](std::vector<HandOver> const& requests) {
        std::vector<std::size_t> out;
        for (auto const& request : requests)
            out.push_back(request.addresses.size());
        return out;
    };
    using Sizes = std::vector<std::size_t>;
    EXPECT_EQ(sizes(split_instance_requests({})), Sizes{0});
    std::vector<std::string> many(INSTANCE_ADDRESS_LIMIT * 2 + 1, "a");
    EXPECT_EQ(sizes(split_instance_requests(many)), (Sizes{INSTANCE_ADDRESS_LIMIT, INSTANCE_ADDRESS_LIMIT, 1}));
    // Three addresses of a third of the byte bound each: two per request, and
    // every request has the folder and the token.
    std::string third(INSTANCE_MESSAGE_LIMIT / 3, 'y');
    HandOver const big({third, third, third}, "/home/ana/Documentos", "tok_123");
    auto split = split_instance_requests(big);
    EXPECT_EQ(sizes(split), (Sizes{2, 1}));
    for (auto const& request : split) {
        EXPECT_EQ(request.folder, big.folder);
        EXPECT_EQ(request.activation_token, big.activation_token);
        EXPECT_LE(instance_request(request).size(), INSTANCE_MESSAGE_LIMIT);
        EXPECT_EQ(parse_instance_request(instance_request(request)), request);
    }
    std::string const too_long(INSTANCE_MESSAGE_LIMIT, 'x');
    EXPECT_EQ(sizes(split_instance_requests({too_long})), Sizes{0});
}

TEST(Instance, RequestFormat)
{
    struct Case {
        std::string bytes;
        std::optional<HandOver> expected;
    };
    using namespace std::string_literals;
    std::vector<Case> const cases = {
        {"sorvel-open2\0\0\0"s, HandOver{}},
        {"sorvel-open2\0/home/ana\0tok:1_x\0a\0\0b\0"s, HandOver({"a", "", "b"}, "/home/ana", "tok:1_x")},
        {"sorvel-open2\0/\0\0"s, HandOver({}, "/", "")},
        // The folder is absolute or absent; the token printable, without spaces.
        {"sorvel-open2\0home/ana\0\0a\0"s, std::nullopt},
        {"sorvel-open2\0\0tok en\0"s, std::nullopt},
        {"sorvel-open2\0\0tok\n\0"s, std::nullopt},
        {"sorvel-open2\0\0\xC3\xB1\0"s, std::nullopt},
        {"sorvel-open2\0\0"s + std::string(INSTANCE_TOKEN_LIMIT + 1, 't') + "\0"s, std::nullopt},
        {"sorvel-open2\0/"s + std::string(INSTANCE_FOLDER_LIMIT, 'f') + "\0\0"s, std::nullopt},
        // Folder and token are required.
        {"sorvel-open2\0/home/ana\0"s, std::nullopt},
        {"sorvel-open2\0"s, std::nullopt},
        {"sorvel-open2\0\0\0a"s, std::nullopt},
        // What an earlier version sent: its addresses would read as folder and token.
        {"sorvel-open\0/etc/passwd\0"s, std::nullopt},
        {"sorvel-open2"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        EXPECT_EQ(parse_instance_request(c.bytes), c.expected);
    }
    HandOver const request({"https://a/", "", "\xC3\xB1", "fichero.html"}, "/tmp/x y", "abc-123");
    EXPECT_EQ(parse_instance_request(instance_request(request)), request);
    // A folder or token beyond its bound never reaches the socket as a request that parses.
    std::vector<std::string> full(INSTANCE_ADDRESS_LIMIT, "a");
    EXPECT_TRUE(parse_instance_request(instance_request(HandOver(full, "/f", "t"))));
    full.push_back("a");
    EXPECT_FALSE(parse_instance_request(instance_request(HandOver(full, "/f", "t"))));
}

// The folder and the token of a later start arrive with its addresses.
TEST(Instance, TheFolderAndTheTokenGoOverWithTheAddresses)
{
    TempDir dir;
    Inbox inbox;
    auto first = start_instance(dir.path(), {}, inbox.handler());
    ASSERT_TRUE(first.primary->listening());
    HandOver const request({"fichero.html", "https://a.example/"}, "/home/ana/Descargas", "gnome-shell/Sorvel/1234-0_TIME42");
    EXPECT_EQ(start_instance(dir.path(), request, {}).role, InstanceStart::Role::handed_over);
    inbox.wait_for(1);
    std::lock_guard lock(inbox.mutex);
    ASSERT_EQ(inbox.whole.size(), 1u);
    EXPECT_EQ(inbox.whole[0], request);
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
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = connect_raw(dir.path());
        if (fd < 0)
            ::_exit(3);  // the test would show nothing
        auto request = instance_request({"https://other-user/"});
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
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
