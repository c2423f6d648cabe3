#pragma once
// The visits of normal tabs, newest first.

#include <string>

#include "core/app_state.h"
#include "core/commands.h"
#include "core/stores.h"

namespace sorvel {

inline constexpr std::size_t HISTORY_LIMIT = STORED_HISTORY_LIMIT;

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
