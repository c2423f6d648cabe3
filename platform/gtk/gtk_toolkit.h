#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the platform seam.

#include "platform/platform.h"

#include <memory>

namespace sorvel::platform {

std::unique_ptr<Toolkit> make_gtk_toolkit();

}  // namespace sorvel::platform
