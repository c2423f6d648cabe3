#pragma once
// Queries of the model that every layer asks, and where the keyboard goes.

#include "core/app_state.h"

namespace sorvel {

Tab* find_tab(AppState& state, TabId id);
Tab const* find_tab(AppState const& state, TabId id);
Tab* active_tab(AppState& state);
Tab const* active_tab(AppState const& state);

// The active tab's page gets the keyboard focus unless the address field
// has it or a panel is open.
void focus_active_tab(AppState& state);

// Clears address_focused, then focus_active_tab.
void hand_focus_to_page(AppState& state);

// Whether an interface page that has just lost its document, at `now`, is
// to be rebuilt: not once it has lost it three times within 30 seconds, nor
// ever after. `page` names it in the debug line that says it is given up.
bool rebuild_allowed(RebuildLimit& limit, std::chrono::steady_clock::time_point now, std::string const& page);

}  // namespace sorvel
