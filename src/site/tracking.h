#pragma once
// Tracking prevention of the engine's profiles.

#include "core/app_state.h"

namespace sorvel {

void apply_tracking_level(AppState& state, platform::WebView& view);

}  // namespace sorvel
