#include "core/command_line.h"

namespace sorvel {

CommandLine parse_command_line(std::vector<std::string> const& args)
{
    CommandLine line;
    bool options_ended = false;
    for (auto const& arg : args) {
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
            line.action = CommandLine::Action::refused;
            line.unknown = arg;
        }
    }
    // An unknown option refuses the whole line, also after --help.
    if (!line.unknown.empty())
        line.action = CommandLine::Action::refused;
    return line;
}

std::string usage_text()
{
    return "Uso: sorvel [OPCIÓN]… [DIRECCIÓN]…\n"
           "Abre cada dirección o búsqueda en una pestaña. Si Sorvel ya está abierto con la misma\n"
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
