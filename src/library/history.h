#pragma once
// The visits of normal tabs, newest first.

#include <string>

#include "core/app_state.h"

namespace sorvel {

inline constexpr std::size_t HISTORY_LIMIT = 1000;

// Records a finished page load: http and https addresses only; a visit of the
// newest entry's address updates it instead of adding one.
void record_visit(AppState& state, std::string const& url, std::string const& title);
// A new title for the page at `url` reaches the newest entry when it is that page.
void update_history_title(AppState& state, std::string const& url, std::string const& title);
void delete_history(AppState& state, std::string const& url);
void clear_history(AppState& state);

}  // namespace sorvel
