#pragma once
// The tab list: opening, selecting and closing tabs, and the first tabs of a run.

#include <optional>
#include <string>
#include <vector>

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
// The one way a tab becomes the active one: it counts as shown from now and
// gets its view if it has none. Whatever else a path does (full screen,
// layout, push, focus) it does around this.
void activate_tab(AppState& state, TabId id);
// Builds the view of a tab that has none (restored, or given up for others),
// loading the tab's address; false, with a toast, when it cannot be built.
bool ensure_tab_view(AppState& state, Tab& tab);
void close_tab(AppState& state, TabId id);
// The `close` command: the page's leave-page question first, then close_tab.
void request_tab_close(AppState& state, TabId id);
// Closing the window: each page is asked in turn, the user answers at most
// one leave-page question, and the browser ends once all have agreed. A
// second request while a page has not answered ends it at once.
void request_window_close(AppState& state);
void handle_tab_close_answered(AppState& state, TabCloseAnswered const& event);
// A tab for what the user typed elsewhere (an address given to the program),
// resolved like the address field's text.
void open_typed(AppState& state, std::string const& text);
// open_typed for each text, in order, the last one active; only that one
// loads now, the others when they are first shown.
void open_typed_tabs(AppState& state, std::vector<std::string> const& texts);

// The saved session when restoring is on and it holds an address, else the home page.
// The active one loads at once; with `activate` false none is made active
// (the caller opens more tabs, one of which it shows).
void open_first_tabs(AppState& state, bool activate = true);

// The `go` command: the typed text, resolved, in the active tab.
void go(AppState& state, std::string const& text);
// The `zoom` command: `delta` 0 resets, otherwise steps within 0.3 ... 3.
void zoom(AppState& state, double delta);

// The commands of the same names, for the keys as for the pages: back,
// forward and reload hand the focus to the page, new to the address field
// (what the user types next says where the tab goes); print does neither.
void new_tab(AppState& state);
void new_private_tab(AppState& state);
void go_back(AppState& state);
void go_forward(AppState& state);
void reload(AppState& state);
void print(AppState& state);
// The stop button: ends the active tab's load.
void stop_loading(AppState& state);
// An entry the user picked from the back or forward list, `offset` entries away.
void go_to_history_item(AppState& state, int offset);

// The tab strip's commands on one tab: its place in the strip (nullopt
// when no tab has the id); moving it to `position` (the last place when
// beyond the end); muting it; a new home-page tab or a copy of it right of
// it; loading it again; closing the others or those right of it, each page
// asked as by its close button.
std::optional<std::size_t> tab_position(AppState const& state, TabId id);
void move_tab(AppState& state, TabId id, std::size_t position);
void toggle_tab_muted(AppState& state, TabId id);
void new_tab_right_of(AppState& state, TabId id);
void duplicate_tab(AppState& state, TabId id);
void reload_tab(AppState& state, TabId id);
void close_other_tabs(AppState& state, TabId id);
void close_tabs_right_of(AppState& state, TabId id);

// new, newprivate, close, select, go, open, back, forward, reload, stop, navgo, zoom, print;
// mute, newright, duplicate, reloadtab, closeothers, closeright, movetab, reopen.
void register_tab_commands(CommandTable& table);

}  // namespace sorvel
