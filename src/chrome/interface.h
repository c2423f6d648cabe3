#pragma once
// The interface layer's answer to what the features ask of it.

#include "core/app_state.h"

namespace sorvel {

// Installs the chrome page, overlay panel and layout as the state's interface.
void install_interface(AppState& state);

}  // namespace sorvel
