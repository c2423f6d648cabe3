#pragma once
// The browser's own keys, taken from the window before the focused page or
// interface page sees them, so they work wherever the focus is.

#include <optional>

#include "core/app_state.h"
#include "platform/platform.h"

namespace sorvel {

// The shortcut a key press stands for, from the one table of keys; nullopt
// leaves the key to the view that has the focus. Escape is the browser's only
// while `escape_taken` (see update_key_gate).
std::optional<ShortcutPressed> shortcut_for(platform::KeyPress const& key, bool escape_taken);

// Hands the main window's real key presses to the table. The filter only
// posts: the loop runs the shortcut in its turn.
void install_shortcuts(platform::Toolkit& toolkit, Proxy proxy, platform::WindowId main_window,
                       std::shared_ptr<KeyGate const> gate);

// Tells the filter whether Escape has work in the browser: closing the find
// bar, or stopping the active tab's load. Any other panel, and a page in full
// screen, keep their own Escape. Run after every event.
void update_key_gate(AppState const& state);

void run_shortcut(AppState& state, ShortcutPressed const& shortcut);

// The keyboard to the address field, its text selected; `drop_typed` gives up
// what was typed there for the active tab's address (a new tab).
void focus_address(AppState& state, bool drop_typed);

}  // namespace sorvel
