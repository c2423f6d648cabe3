#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "platform/gtk/gtk_toolkit.h"

int main(int argc, char** argv)
{
    // Every argument is an address to open, as the desktop hands them over (%U).
    std::vector<std::string> addresses(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto toolkit = sorvel::platform::make_gtk_toolkit();
    int code = sorvel::run_browser(*toolkit, addresses);
    // The web views and the window go with the process.
    std::_Exit(code);
}
