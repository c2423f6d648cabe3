#include <cstdlib>

#include "app.h"
#include "platform/gtk/gtk_toolkit.h"

int main()
{
    auto toolkit = sorvel::platform::make_gtk_toolkit();
    int code = sorvel::run_browser(*toolkit);
    // The web views and the window go with the process.
    std::_Exit(code);
}
