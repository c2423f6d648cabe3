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

// A browser of an earlier version, which knew only the addresses, refuses
// this word rather than opening the folder and the token as addresses.
constexpr std::string_view REQUEST_WORD = "sorvel-open2";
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

InstanceStart refused(std::string message = ALREADY_RUNNING_MESSAGE)
{
    InstanceStart start;
    start.role = InstanceStart::Role::refused;
    start.message = std::move(message);
    return start;
}

// Opens the lock, never through a link, and accepts only a regular file of
// this user: whatever else sits at the name (a link, a folder, the file a
// run under sudo left) would let a second browser think the folder free and
// write the same stores. Returns why the name cannot serve; without any
// error `fd` may still be -1, when the folder takes no file at all (it cannot
// be written either, so there is nothing for two browsers to overwrite).
std::optional<std::string> open_lock(std::filesystem::path const& path, int& fd)
{
    // Read-only is enough for flock, and keeps an existing lock usable on a
    // folder that has since become read-only. O_NONBLOCK: a FIFO planted at
    // the name does not hold the start up.
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    auto what_it_is = [](struct stat const& info) -> std::optional<std::string> {
        if (S_ISLNK(info.st_mode))
            return "es un enlace simbólico";
        if (S_ISDIR(info.st_mode))
            return "es una carpeta";
        if (!S_ISREG(info.st_mode))
            return "no es un archivo normal";
        if (info.st_uid != ::geteuid())
            return "pertenece a otro usuario";
        return std::nullopt;
    };
    struct stat info {};
    if (fd < 0) {
        int error = errno;
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        return what_it_is(info).value_or(std::string("no se puede abrir (") + std::strerror(error) + ")");
    }
    std::optional<std::string> problem;
    if (::fstat(fd, &info) != 0)
        problem = std::string("no se puede examinar (") + std::strerror(errno) + ")";
    else
        problem = what_it_is(info);
    if (problem) {
        ::close(fd);
        fd = -1;
    }
    return problem;
}

}  // namespace

std::string foreign_lock_message(std::filesystem::path const& path, std::string const& problem)
{
    return "Sorvel no puede usar esta carpeta de datos: " + path.string() + " " + problem
        + ". Cierre cualquier otro Sorvel que la use, borre " + path.string()
        + " (con sudo si es de otro usuario) y vuelva a abrir Sorvel.";
}

namespace {

// Hands `request` over, trying again while the browser holding the lock may
// still be on its way to listening; false when it cannot be reached or refuses.
bool send_request(SocketAddress const& address, std::string const& request, std::chrono::milliseconds wait)
{
    auto deadline = Clock::now() + wait;
    for (;;) {
        if (auto handed = try_hand_over(address, request, deadline))
            return *handed;
        if (remaining_ms(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50), wait));
    }
}

InstanceStart hand_over(std::filesystem::path const& dir, HandOver const& whole, std::chrono::milliseconds wait)
{
    SocketAddress address(dir);
    if (!address.valid())
        return refused();
    std::size_t sent = 0;
    bool reached = false;
    for (auto const& request : split_instance_requests(whole)) {
        if (!send_request(address, instance_request(request), wait))
            break;
        reached = true;
        sent += request.addresses.size();
    }
    if (!reached)
        return refused();
    auto const& addresses = whole.addresses;
    if (sent == addresses.size()) {
        InstanceStart start;
        start.role = InstanceStart::Role::handed_over;
        return start;
    }
    return refused(std::string(ALREADY_RUNNING_MESSAGE) + "; no se le pudieron pasar "
                   + std::to_string(addresses.size() - sent) + " de " + std::to_string(addresses.size())
                   + " direcciones");
}

bool valid_folder(std::string_view folder)
{
    return folder.size() <= INSTANCE_FOLDER_LIMIT && (folder.empty() || folder.front() == '/');
}

bool valid_token(std::string_view token)
{
    if (token.size() > INSTANCE_TOKEN_LIMIT)
        return false;
    for (char c : token)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

}  // namespace

std::string instance_request(HandOver const& request)
{
    std::string bytes(REQUEST_WORD);
    bytes.push_back('\0');
    for (auto const* field : {&request.folder, &request.activation_token}) {
        bytes += *field;
        bytes.push_back('\0');
    }
    for (auto const& address : request.addresses) {
        bytes += address;
        bytes.push_back('\0');
    }
    return bytes;
}

std::vector<HandOver> split_instance_requests(HandOver const& whole)
{
    HandOver empty(std::vector<std::string>{}, whole.folder, whole.activation_token);
    std::vector<HandOver> requests{empty};
    std::size_t const header = instance_request(empty).size();
    std::size_t bytes = header;
    for (auto const& address : whole.addresses) {
        std::size_t const size = address.size() + 1;
        if (header + size > INSTANCE_MESSAGE_LIMIT)
            continue;  // fits in no request
        if (requests.back().addresses.size() == INSTANCE_ADDRESS_LIMIT || bytes + size > INSTANCE_MESSAGE_LIMIT) {
            requests.push_back(empty);
            bytes = header;
        }
        requests.back().addresses.push_back(address);
        bytes += size;
    }
    return requests;
}

std::optional<HandOver> parse_instance_request(std::string_view bytes)
{
    if (bytes.size() > INSTANCE_MESSAGE_LIMIT || !bytes.starts_with(REQUEST_WORD)
        || bytes.size() == REQUEST_WORD.size() || bytes[REQUEST_WORD.size()] != '\0' || bytes.back() != '\0')
        return std::nullopt;
    bytes.remove_prefix(REQUEST_WORD.size() + 1);
    std::vector<std::string_view> fields;
    while (!bytes.empty()) {
        // The folder, the token and the addresses.
        if (fields.size() == INSTANCE_ADDRESS_LIMIT + 2)
            return std::nullopt;
        auto end = bytes.find('\0');
        fields.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (fields.size() < 2 || !valid_folder(fields[0]) || !valid_token(fields[1]))
        return std::nullopt;
    return HandOver(std::vector<std::string>(fields.begin() + 2, fields.end()), std::string(fields[0]),
                    std::string(fields[1]));
}

InstanceStart start_instance(std::filesystem::path const& dir, HandOver const& request,
                             InstanceRequestHandler on_request, std::chrono::milliseconds wait)
{
    auto const lock_path = dir / INSTANCE_LOCK_FILE;
    int lock_fd = -1;
    if (auto problem = open_lock(lock_path, lock_fd))
        return refused(foreign_lock_message(lock_path, *problem));
    if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        lock_fd = -1;
        if (error == EWOULDBLOCK)
            return hand_over(dir, request, wait);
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
    auto request = parse_instance_request(bytes);
    if (!request) {
        send_all(connection, std::string_view(&REFUSED, 1));
        return;
    }
    handler_(std::move(*request));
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
