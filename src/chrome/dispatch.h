#pragma once
// The commands that the interface pages post as JSON texts.

#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// Looks the command's name up in the table every layer registered into.
// Malformed texts are ignored; an unknown name is logged and ignored.
void dispatch_command(AppState& state, std::string_view text, std::optional<TabId> settings_tab = std::nullopt);

}  // namespace sorvel
