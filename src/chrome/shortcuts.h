#pragma once
// The browser's own keys, taken from the window before the focused page or
// interface page sees them, so they work wherever the focus is.

#include <optional>

#include "core/app_event.h"
#include "platform/platform.h"

namespace sorvel {

// The event a key press stands for; nullopt leaves the key to the page.
std::optional<AppEvent> shortcut_event(platform::KeyPress const& key);

// Hands the main window's real key presses to the table. The filter only
// posts: the loop handles the event in its turn.
void install_shortcuts(platform::Toolkit& toolkit, Proxy proxy, platform::WindowId main_window);

}  // namespace sorvel
