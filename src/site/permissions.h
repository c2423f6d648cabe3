#pragma once
// Per-site decisions on what pages may use.

#include "core/app_state.h"

namespace sorvel {

void register_permission_handler(AppState& state, platform::WebView& view);

}  // namespace sorvel
