#include "core/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace sorvel {

namespace {

// A relative XDG_CONFIG_HOME is not valid and counts as unset, so the data
// never depends on the folder the program was started from.
std::filesystem::path config_home()
{
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    return ".";
}

// mkdir -p with mode 0700 for every folder it has to make; folders that already
// exist keep their mode.
void create_private_folders(std::filesystem::path const& folder)
{
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return;
    auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        create_private_folders(parent);
    ::mkdir(folder.c_str(), 0700);
}

std::filesystem::path executable_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

}  // namespace

std::filesystem::path resolve_data_dir_for(std::filesystem::path const& executable)
{
    std::filesystem::path result;
    std::error_code ec;
    auto folder = executable.parent_path();
    // Any kind of entry counts as the marker; its content is never read.
    if (!executable.empty() && !folder.empty()
        && std::filesystem::symlink_status(folder / "portable.txt", ec).type()
               != std::filesystem::file_type::not_found
        && !ec)
        result = folder / "data";
    else
        result = config_home() / "Sorvel";
    create_private_folders(result);
    return result;
}

std::filesystem::path resolve_data_dir() { return resolve_data_dir_for(executable_path()); }

void debug_log(std::string_view line)
{
    if (!std::getenv("SORVEL_DEBUG"))
        return;
    auto path = resolve_data_dir() / "debug.log";
    // O_NOFOLLOW: a link planted at the name must not make the log append elsewhere.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    // One write, so that concurrent appenders never interleave inside a line.
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace sorvel
