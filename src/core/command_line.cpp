/*
 * Turns the program's arguments, and text typed as a path, into addresses to open, and holds the
 * texts printed for the options. Arguments are first sorted into addresses and options without
 * touching the disk. Resolving an address is a separate step that needs the starting folder, and
 * it shares its file check and percent-encoding with the typed-path route. Text that names no
 * regular file comes back unchanged from the argument route and as nullopt from the typed one.
 */
#include "core/command_line.h"

#include <system_error>

namespace sorvel {

CommandLine parse_command_line(std::vector<std::string> const& args)
{
    CommandLine line;
    bool options_ended = false;
    for (auto const& arg : args) {
        // The size test lets an empty argument and a lone "-" through as addresses, and keeps
        // arg[0] from being read on an empty string.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            line.addresses.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            // The first of them decides, as an unknown option before it would.
            if (line.action == CommandLine::Action::run)
                line.action = CommandLine::Action::help;
        } else if (arg == "--version") {
            if (line.action == CommandLine::Action::run)
                line.action = CommandLine::Action::version;
        } else if (line.action != CommandLine::Action::refused) {
            // Only the first unknown option is kept: with "--foo --bar", `unknown` stays "--foo".
            line.action = CommandLine::Action::refused;
            line.unknown = arg;
        }
    }
    // An unknown option refuses the whole line, also after --help.
    if (!line.unknown.empty())
        line.action = CommandLine::Action::refused;
    return line;
}

namespace {

// A file the engine can show: a regular file, or a link to one. A folder
// shows nothing, and the name of one is more likely a search.
bool names_file(std::filesystem::path const& path)
{
    // With the error code a missing or unreadable path gives false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool has_scheme(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    // The first character must be a letter, later ones may also be digits, "+", "-" or ".". So
    // "localhost:8080" counts as having a scheme, while "12:30" and "./a:b.txt" do not.
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

}  // namespace

std::string file_address(std::filesystem::path const& absolute)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    // Bytes are taken unsigned so that those above 127 index HEX correctly: "ñ" in UTF-8 becomes
    // "%C3%B1". "%", "?" and "#" are encoded too, or a file name holding them would read as an
    // escape, a query or a fragment.
    for (unsigned char c : absolute.lexically_normal().string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

std::string command_line_address(std::string const& argument, std::filesystem::path const& folder)
{
    // An address such as "https://a.example/" or "about:blank" is never a path,
    // even where a file of that name exists.
    if (argument.empty() || (has_scheme(argument) && argument.front() != '/'))
        return argument;
    std::filesystem::path path(argument);
    if (path.is_relative()) {
        // Without an absolute folder a relative name has no fixed place, so the text is kept.
        if (folder.empty() || folder.is_relative())
            return argument;
        path = folder / path;
    }
    return names_file(path) ? file_address(path) : argument;
}

std::optional<std::string> typed_file_address(std::string_view typed, std::filesystem::path const& home)
{
    auto begin = typed.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return std::nullopt;
    auto end = typed.find_last_not_of(" \t\r\n");
    auto text = typed.substr(begin, end - begin + 1);
    std::filesystem::path path;
    // Relative text is never tried as a path here. "~/" is cut off whole, because appending a path
    // that begins with "/" would replace `home`.
    if (text.starts_with('/'))
        path = std::string(text);
    else if (text.starts_with("~/") && home.is_absolute())
        path = home / std::string(text.substr(2));
    else
        return std::nullopt;
    if (!names_file(path))
        return std::nullopt;
    return file_address(path);
}

std::string usage_text()
{
    return "Uso: sorvel [OPCIÓN]… [DIRECCIÓN]…\n"
           "Abre cada dirección, archivo o búsqueda en una pestaña. Si Sorvel ya está abierto con la misma\n"
           "carpeta de datos, las direcciones se abren en esa ventana.\n"
           "\n"
           "  -h, --help   muestra esta ayuda y termina\n"
           "  --version    muestra la versión y termina\n"
           "  --           lo que sigue son direcciones, aunque empiecen por «-»\n";
}

std::string version_text() { return std::string("Sorvel ") + SORVEL_VERSION + "\n"; }

std::string refusal_text(std::string const& unknown)
{
    return "sorvel: opción desconocida: " + unknown + "\n"
           "Uso: sorvel [--help] [--version] [--] [DIRECCIÓN]…\n"
           "Para abrir una dirección que empieza por «-», escriba «--» antes.\n";
}

}  // namespace sorvel
