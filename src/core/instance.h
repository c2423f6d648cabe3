#pragma once
// One browser per data folder. The first start takes an exclusive lock on the
// folder and listens on a Unix socket in it; a later start on the same folder
// hands its addresses to the running one over that socket and ends, so the
// stores keep exactly one writer.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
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

// What a later start hands over: its arguments as it got them, the folder it
// was started in (relative paths are that folder's), and the token its
// launcher gave it for bringing a window to the front (empty when none).
struct HandOver {
    HandOver() = default;
    HandOver(std::vector<std::string> addresses_, std::string folder_ = {}, std::string token = {})
        : addresses(std::move(addresses_)), folder(std::move(folder_)), activation_token(std::move(token))
    {
    }
    HandOver(std::initializer_list<std::string> addresses_) : addresses(addresses_) {}

    std::vector<std::string> addresses;
    std::string folder;
    std::string activation_token;
    friend bool operator==(HandOver const&, HandOver const&) = default;
};

// Bounds of the two fields besides the addresses; a request beyond them is refused.
inline constexpr std::size_t INSTANCE_FOLDER_LIMIT = 4096;  // bytes, as PATH_MAX
inline constexpr std::size_t INSTANCE_TOKEN_LIMIT = 512;    // bytes

// Called on the listening thread with each accepted request, in order; one
// without addresses asks to bring the window forward. It must only post an
// event to the loop.
using InstanceRequestHandler = std::function<void(HandOver request)>;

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
    friend InstanceStart start_instance(std::filesystem::path const&, HandOver const&, InstanceRequestHandler,
                                        std::chrono::milliseconds);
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

// Takes the folder's lock, or hands `request` (possibly without addresses) to
// the browser that holds it. `wait` bounds how long a second start tries to reach it,
// connection attempts and its answer together. As primary, `on_request` runs on
// a background thread for every request that later starts send.
InstanceStart start_instance(std::filesystem::path const& dir, HandOver const& request, InstanceRequestHandler on_request,
                             std::chrono::milliseconds wait = std::chrono::seconds(5));

// Printed instead of starting when something other than this user's regular
// file sits at the lock's name; `problem` says what it is.
std::string foreign_lock_message(std::filesystem::path const& lock, std::string const& problem);

// The request's bytes: "sorvel-open2", the folder, the token and then every
// address, each ended by a NUL byte. The folder is empty or absolute, the
// token printable ASCII without spaces. Nullopt when the bytes break a bound
// or the format.
std::optional<HandOver> parse_instance_request(std::string_view bytes);
std::string instance_request(HandOver const& request);
// `request` cut into requests within both bounds, its addresses in order and
// its folder and token in each; at least one request, which may have no
// address. An address too long for any request is left out.
std::vector<HandOver> split_instance_requests(HandOver const& request);

}  // namespace sorvel
