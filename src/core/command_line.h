#pragma once
// What `sorvel` makes of its arguments: addresses to open, or one of the few
// options. An argument that looks like an option but is none is refused, so
// that a mistyped flag never turns into a web search.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

inline constexpr char SORVEL_VERSION[] = "1.0";
inline constexpr int USAGE_EXIT_CODE = 2;

struct CommandLine {
    enum class Action {
        run,      // open `addresses` (possibly none)
        help,     // print usage_text() on standard output, exit 0
        version,  // print version_text() on standard output, exit 0
        refused,  // print refusal_text(unknown) on standard error, exit USAGE_EXIT_CODE
    };
    Action action = Action::run;
    std::vector<std::string> addresses;
    std::string unknown;  // the first argument that is no known option
};

// `args` without the program's name. "--" ends the options: every argument
// after it is an address, whatever it begins with; so is "-" alone.
CommandLine parse_command_line(std::vector<std::string> const& args);

// What an argument given to the program opens. The desktop and a shell hand
// over plain paths as well as addresses: an argument that names an existing
// file, relative to `folder` (the folder the program was started in) unless
// it is absolute, becomes that file's "file://" address; anything else is
// kept, to be resolved as typed text.
std::string command_line_address(std::string const& argument, std::filesystem::path const& folder);

// The "file://" address of an absolute path, its bytes percent-encoded where
// an address may not hold them as they are.
std::string file_address(std::filesystem::path const& absolute);

// A typed "/ruta/…" or "~/…" (with `home` for the tilde) that names an
// existing file, as its "file://" address; nullopt for any other text.
std::optional<std::string> typed_file_address(std::string_view typed, std::filesystem::path const& home);

std::string usage_text();
std::string version_text();
std::string refusal_text(std::string const& unknown);

}  // namespace sorvel
