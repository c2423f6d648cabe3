#include "core/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvel {

namespace {

constexpr std::string_view REQUEST_WORD = "sorvel-open";
constexpr char ACCEPTED = 'y';
constexpr char REFUSED = 'n';
// How long the running browser gives one sender to deliver its whole request.
constexpr int REQUEST_TIME_MS = 2000;

// The socket's address. sun_path holds 107 bytes; a deeper data folder is
// reached through a handle of it, /proc/self/fd/N/instance.sock.
class SocketAddress {
public:
    explicit SocketAddress(std::filesystem::path const& dir)
    {
        std::string path = (dir / INSTANCE_SOCKET_FILE).string();
        if (path.size() >= sizeof address_.sun_path) {
            dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir_fd_ < 0)
                return;
            path = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + INSTANCE_SOCKET_FILE;
        }
        address_.sun_family = AF_UNIX;
        valid_ = path.size() < sizeof address_.sun_path;
        if (valid_)
            std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    }
    ~SocketAddress()
    {
        if (dir_fd_ >= 0)
            ::close(dir_fd_);
    }
    SocketAddress(SocketAddress const&) = delete;
    SocketAddress& operator=(SocketAddress const&) = delete;

    bool valid() const { return valid_; }
    sockaddr const* get() const { return reinterpret_cast<sockaddr const*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int dir_fd_ = -1;
    bool valid_ = false;
};

bool same_user(int connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer
        && peer.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One try at handing the request over; nullopt when no browser answers at the
// socket yet (none bound, or nobody accepting), so the caller may try again.
std::optional<bool> try_hand_over(SocketAddress const& address, std::string const& request,
                                  Clock::time_point deadline)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, address.get(), address.size()) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN)
            return std::nullopt;
        if (errno != EINPROGRESS)
            return false;
    }
    // Only a browser of the same user may receive what this user typed.
    pollfd wait_connected{fd, POLLOUT, 0};
    if (::poll(&wait_connected, 1, remaining_ms(deadline)) <= 0 || !same_user(fd))
        return false;
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval limit{remaining_ms(deadline) / 1000, (remaining_ms(deadline) % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!send_all(fd, request) || ::shutdown(fd, SHUT_WR) != 0)
        return false;
    pollfd wait_answer{fd, POLLIN, 0};
    char answer = 0;
    if (::poll(&wait_answer, 1, remaining_ms(deadline)) <= 0 || ::recv(fd, &answer, 1, 0) != 1)
        return false;
    return answer == ACCEPTED;
}

InstanceStart refused()
{
    InstanceStart start;
    start.role = InstanceStart::Role::refused;
    start.message = ALREADY_RUNNING_MESSAGE;
    return start;
}

InstanceStart hand_over(std::filesystem::path const& dir, std::vector<std::string> const& addresses,
                        std::chrono::milliseconds wait)
{
    auto request = instance_request(addresses);
    SocketAddress address(dir);
    if (!address.valid() || !parse_instance_request(request))
        return refused();
    auto deadline = Clock::now() + wait;
    for (;;) {
        // The browser holding the lock may still be on its way to listening.
        if (auto handed = try_hand_over(address, request, deadline)) {
            if (!*handed)
                return refused();
            InstanceStart start;
            start.role = InstanceStart::Role::handed_over;
            return start;
        }
        if (remaining_ms(deadline) == 0)
            return refused();
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50), wait));
    }
}

}  // namespace

std::string instance_request(std::vector<std::string> const& addresses)
{
    std::string bytes(REQUEST_WORD);
    bytes.push_back('\0');
    for (auto const& address : addresses) {
        bytes += address;
        bytes.push_back('\0');
    }
    return bytes;
}

std::optional<std::vector<std::string>> parse_instance_request(std::string_view bytes)
{
    if (bytes.size() > INSTANCE_MESSAGE_LIMIT || !bytes.starts_with(REQUEST_WORD)
        || bytes.size() == REQUEST_WORD.size() || bytes[REQUEST_WORD.size()] != '\0' || bytes.back() != '\0')
        return std::nullopt;
    bytes.remove_prefix(REQUEST_WORD.size() + 1);
    std::vector<std::string> addresses;
    while (!bytes.empty()) {
        if (addresses.size() == INSTANCE_ADDRESS_LIMIT)
            return std::nullopt;
        auto end = bytes.find('\0');
        addresses.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return addresses;
}

InstanceStart start_instance(std::filesystem::path const& dir, std::vector<std::string> const& addresses,
                             InstanceRequestHandler on_request, std::chrono::milliseconds wait)
{
    // O_NOFOLLOW: a link planted at the name must not make us create or lock
    // another file. The lock lives as long as this descriptor stays open.
    int lock_fd = ::open((dir / INSTANCE_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        lock_fd = -1;
        if (error == EWOULDBLOCK)
            return hand_over(dir, addresses, wait);
    }
    InstanceStart start;
    start.primary.reset(new PrimaryInstance);
    start.primary->dir_ = dir;
    start.primary->lock_fd_ = lock_fd;
    start.primary->handler_ = std::move(on_request);
    // Without the lock the socket may well belong to another browser: leave it be.
    if (lock_fd >= 0)
        start.primary->listen();
    return start;
}

bool PrimaryInstance::listen()
{
    auto path = dir_ / INSTANCE_SOCKET_FILE;
    // Whoever made a socket here before has let go of the lock we now hold: it is
    // stale. Anything else at the name is not ours to remove.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || ::unlink(path.c_str()) != 0)
            return false;
    }
    SocketAddress address(dir_);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address.valid() || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // bind never follows a link and fails on any existing entry. The peer check
    // in answer() guards the moment before the mode is narrowed.
    if (::bind(fd, address.get(), address.size()) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::lstat(path.c_str(), &info) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    listen_fd_ = fd;
    socket_dev_ = info.st_dev;
    socket_ino_ = info.st_ino;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void PrimaryInstance::serve()
{
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void PrimaryInstance::answer(int connection)
{
    if (!same_user(connection))
        return;
    // Read to the sender's end of stream, within the size bound and the time
    // bound; the stop request interrupts a slow sender too.
    auto deadline = Clock::now() + std::chrono::milliseconds(REQUEST_TIME_MS);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents)
            return;
        auto got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return;
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > INSTANCE_MESSAGE_LIMIT)
            break;
    }
    auto addresses = parse_instance_request(bytes);
    if (!addresses) {
        send_all(connection, std::string_view(&REFUSED, 1));
        return;
    }
    handler_(std::move(*addresses));
    send_all(connection, std::string_view(&ACCEPTED, 1));
}

PrimaryInstance::~PrimaryInstance()
{
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto woken = ::write(wake_fd_, &one, sizeof one);
        thread_.join();
    }
    if (listen_fd_ >= 0) {
        // Only our own socket: never one a later browser made after us.
        auto path = dir_ / INSTANCE_SOCKET_FILE;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_dev == socket_dev_ && info.st_ino == socket_ino_)
            ::unlink(path.c_str());
        ::close(listen_fd_);
    }
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

}  // namespace sorvel
