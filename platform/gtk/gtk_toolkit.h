#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the platform seam.

#include "platform/platform.h"

#include <memory>

namespace sorvel::platform {

std::unique_ptr<Toolkit> make_gtk_toolkit();

// From now on, one engine process kept started for the next view of a
// normal tab, for a toolkit made by make_gtk_toolkit. The program does not
// ask for it (see the toolkit's keep_spare_view).
void keep_spare_view(Toolkit&);

}  // namespace sorvel::platform
