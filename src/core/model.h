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

// What an event changed, marked for the commit after it (see Changes).
// A store marked is written, and the interface pages are told of it.
void mark_store(AppState& state, StoreId store);
// The interface pages show something that changed.
void mark_pages(AppState& state);
// The views are to be placed again (tabs, chrome height, full screen).
void mark_layout(AppState& state);
// The active tab's zoom changed: the panel's zoom line follows.
void mark_zoom(AppState& state);
// The keyboard goes to the address field with the active tab's address in
// it, selected, so that what is typed next goes there (a new tab: the user is
// about to say where to). The model knows at once; the page at the commit.
void give_keyboard_to_address(AppState& state);
// A toast; two in one turn of the loop are said together, the first first.
void tell(AppState& state, std::string const& text);

// Full screen as the model wants it; leaving it also ends one that F11 began.
// The panel closes either way; the window follows at the commit.
void set_fullscreen(AppState& state, bool on);

// Closes the floating panel, if one is open: its view goes at once, and the
// page gets the keyboard back. A find bar leaves the last match selected.
void close_overlay(AppState& state);

// Whether an interface page that has just lost its document, at `now`, is
// to be rebuilt: not once it has lost it three times within 30 seconds, nor
// ever after. `page` names it in the debug line that says it is given up.
bool rebuild_allowed(RebuildLimit& limit, std::chrono::steady_clock::time_point now, std::string const& page);

}  // namespace sorvel
