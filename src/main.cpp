#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "core/command_line.h"
#include "platform/gtk/gtk_toolkit.h"

int main(int argc, char** argv)
{
    // Addresses as the desktop hands them over (%U), or one of the options.
    auto line = sorvel::parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    using Action = sorvel::CommandLine::Action;
    switch (line.action) {
    case Action::help:
        std::fputs(sorvel::usage_text().c_str(), stdout);
        return EXIT_SUCCESS;
    case Action::version:
        std::fputs(sorvel::version_text().c_str(), stdout);
        return EXIT_SUCCESS;
    case Action::refused:
        std::fputs(sorvel::refusal_text(line.unknown).c_str(), stderr);
        return sorvel::USAGE_EXIT_CODE;
    case Action::run:
        break;
    }
    auto toolkit = sorvel::platform::make_gtk_toolkit();
    int code = sorvel::run_browser(*toolkit, line.addresses);
    // The web views and the window go with the process.
    std::_Exit(code);
}
