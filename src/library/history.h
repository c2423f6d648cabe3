#pragma once
// The visits of normal tabs, newest first.

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/stores.h"

namespace sorvel {

inline constexpr std::size_t HISTORY_LIMIT = STORED_HISTORY_LIMIT;

// Call after every change of state.history.
void history_changed(AppState& state);
// What the settings page's history rows and searches need: every entry (not
// only the newest) whose title or address holds `folded_query`
// (fold_for_search), as indices newest first; an empty query matches all.
std::vector<std::size_t> search_history(AppState const& state, std::string const& folded_query);

// Records the finished page of `tab`: http and https addresses only; a visit
// of the newest entry's address updates it instead of adding one.
void record_visit(AppState& state, Tab& tab);
// A new title of `tab` reaches the newest entry when that is the tab's page,
// or the tab's own untitled visit when other visits came after it.
void update_history_title(AppState& state, Tab& tab);
void delete_history(AppState& state, std::string const& url);
void clear_history(AppState& state);

// clearhistory, delhist.
void register_history_commands(CommandTable& table);

}  // namespace sorvel
