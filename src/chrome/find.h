#pragma once
// Find in page: a bar of its own among the overlay's panels, at the top right
// of the page, that searches the active tab as the user types.

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

// Opens the bar, or gives the keyboard back to the one already open.
void open_find_bar(AppState& state);

// The match the bar shows after a count came back: a new search is on its
// first match, a step moves one on or back, wrapping round; 0 with no match.
std::uint32_t find_position(std::uint32_t current, std::uint32_t matches, int step);

void handle_find_result(AppState& state, FindResult const& result);

// findbar (open the bar), find (`text`; `dir` 0 as typed, 1 next, -1 previous).
void register_find_commands(CommandTable& table);

}  // namespace sorvel
