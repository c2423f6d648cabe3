#pragma once
// The commands that the interface pages post as JSON texts.

#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// Malformed texts and unknown command names are ignored.
void dispatch_command(AppState& state, std::string_view text);

}  // namespace sorvel
