#pragma once
// One browser per data folder. The first start takes an exclusive lock on the
// folder and listens on a Unix socket in it; a later start on the same folder
// hands its addresses to the running one over that socket and ends, so the
// stores keep exactly one writer.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvel {

inline constexpr char INSTANCE_LOCK_FILE[] = "instance.lock";
inline constexpr char INSTANCE_SOCKET_FILE[] = "instance.sock";

// What one request may carry; a request beyond either bound is refused whole.
// A sender with more addresses sends several requests, in order.
inline constexpr std::size_t INSTANCE_MESSAGE_LIMIT = 1024 * 1024;  // bytes
inline constexpr std::size_t INSTANCE_ADDRESS_LIMIT = 1000;         // addresses

// Printed by a second start that could not reach the running browser; when it
// could pass only part of its addresses, followed by how many it could not.
inline constexpr char ALREADY_RUNNING_MESSAGE[] = "Sorvel ya está abierto con esta carpeta de datos";

// Called on the listening thread with the addresses of each accepted request,
// in order; an empty list asks to bring the window forward. It must only post
// an event to the loop.
using InstanceRequestHandler = std::function<void(std::vector<std::string> addresses)>;

struct InstanceStart;

// The running browser's hold on its data folder: the lock, the socket and the
// thread that answers it. Destroying it stops the thread, removes the socket
// and releases the lock.
class PrimaryInstance {
public:
    ~PrimaryInstance();
    PrimaryInstance(PrimaryInstance const&) = delete;
    PrimaryInstance& operator=(PrimaryInstance const&) = delete;

    // False when the folder takes no lock file (it cannot be written, for
    // instance); the browser then runs without the guarantee.
    bool locked() const { return lock_fd_ >= 0; }
    // False when no socket could be made; later starts then print the message.
    bool listening() const { return listen_fd_ >= 0; }

private:
    friend InstanceStart start_instance(std::filesystem::path const&, std::vector<std::string> const&,
                                        InstanceRequestHandler, std::chrono::milliseconds);
    PrimaryInstance() = default;
    bool listen();
    void serve();
    void answer(int connection);

    std::filesystem::path dir_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd that ends serve()
    dev_t socket_dev_ = 0;
    ino_t socket_ino_ = 0;
    InstanceRequestHandler handler_;
    std::thread thread_;
};

struct InstanceStart {
    enum class Role {
        primary,     // this process is the folder's browser: go on starting
        handed_over, // another browser has the folder and took the addresses: exit 0
        refused,     // another browser has the folder but could not be reached, or the lock's name
                     // holds something other than this user's file: print `message`, exit non-zero
    };
    Role role = Role::primary;
    std::unique_ptr<PrimaryInstance> primary;  // set for Role::primary
    std::string message;                       // set for Role::refused
};

// Takes the folder's lock, or hands `addresses` (possibly none) to the browser
// that holds it. `wait` bounds how long a second start tries to reach it,
// connection attempts and its answer together. As primary, `on_request` runs on
// a background thread for every request that later starts send.
InstanceStart start_instance(std::filesystem::path const& dir, std::vector<std::string> const& addresses,
                             InstanceRequestHandler on_request,
                             std::chrono::milliseconds wait = std::chrono::seconds(5));

// Printed instead of starting when something other than this user's regular
// file sits at the lock's name; `problem` says what it is.
std::string foreign_lock_message(std::filesystem::path const& lock, std::string const& problem);

// The request's bytes: "sorvel-open" and then every address, each ended by a
// NUL byte. Nullopt when the text breaks a bound or the format.
std::optional<std::vector<std::string>> parse_instance_request(std::string_view bytes);
std::string instance_request(std::vector<std::string> const& addresses);
// `addresses` in order, cut into requests within both bounds; at least one
// request, which may be empty. An address too long for any request is left out.
std::vector<std::vector<std::string>> split_instance_requests(std::vector<std::string> const& addresses);

}  // namespace sorvel
