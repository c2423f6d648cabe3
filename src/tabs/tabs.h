#pragma once
// The tab list: opening, selecting and closing tabs, and the first tabs of a run.

#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

// Without page text the view loads `address`; with it the view shows the text
// and `address` is only what the address field displays.
void create_tab(AppState& state, std::string const& address, std::optional<std::string> const& page_text,
                bool is_private);
void open_tab(AppState& state, std::string const& address);
// A link of a tab's page in a new tab next to it (after the tabs already
// opened from it); in the background unless the user asked otherwise. A
// private tab's links open private.
void open_link(AppState& state, LinkOpenRequested const& request);
// Opens the normal tab closed last again; false when there is none.
bool reopen_closed_tab(AppState& state);
void select_tab(AppState& state, TabId id);
// Builds the view of a tab that has none (restored, or given up for others),
// loading the tab's address; false, with a toast, when it cannot be built.
bool ensure_tab_view(AppState& state, Tab& tab);
void close_tab(AppState& state, TabId id);

// The saved session when restoring is on and it holds an address, else the home page.
void open_first_tabs(AppState& state);

// The `go` command: the typed text, resolved, in the active tab.
void go(AppState& state, std::string const& text);
// The `zoom` command: `delta` 0 resets, otherwise steps within 0.3 ... 3.
void zoom(AppState& state, double delta);

// new, newprivate, close, select, go, open, back, forward, reload, zoom, print.
void register_tab_commands(CommandTable& table);

}  // namespace sorvel
