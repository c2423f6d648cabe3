#pragma once
// What `sorvel` makes of its arguments: addresses to open, or one of the few
// options. An argument that looks like an option but is none is refused, so
// that a mistyped flag never turns into a web search.

#include <string>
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

std::string usage_text();
std::string version_text();
std::string refusal_text(std::string const& unknown);

}  // namespace sorvel
