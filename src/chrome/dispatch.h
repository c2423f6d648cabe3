#pragma once
// The commands that the interface pages post as JSON texts.

#include <cstddef>
#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// The longest command text read: 16 MiB. The longest real command is "go" with a typed address,
// which the address field bounds at 2 MiB; even with every byte of it sent as a six-byte \u
// escape it stays below this. A longer text is ignored unread.
inline constexpr std::size_t MAX_COMMAND_LENGTH = std::size_t{16} * 1024 * 1024;

// The deepest nesting of objects and arrays in a command text. Commands are flat objects (one
// level) of strings, numbers and booleans; a few levels more are allowed for members that no
// handler reads. A deeper text is ignored unread, so no page can make the parser build and free
// an arbitrarily deep tree.
inline constexpr std::size_t MAX_COMMAND_NESTING = 8;

// Looks the command's name up in the table every layer registered into.
// Malformed texts, and texts beyond the two bounds above, are ignored; an unknown
// name is logged and ignored.
void dispatch_command(AppState& state, std::string_view text, std::optional<TabId> settings_tab = std::nullopt);

}  // namespace sorvel
