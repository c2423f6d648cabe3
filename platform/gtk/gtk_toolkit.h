#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the platform seam.

#include "platform/platform.h"

#include <memory>

namespace sorvel::platform {

std::unique_ptr<Toolkit> make_gtk_toolkit();

// What Toolkit::run starts on its own: one engine process kept started for
// the next view of a normal tab. For a toolkit made by make_gtk_toolkit,
// driven by a loop of the caller's.
void keep_spare_view(Toolkit&);

}  // namespace sorvel::platform
