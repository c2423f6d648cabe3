#pragma once
// The engine's own back and forward history of each tab of the session,
// kept for the next run in tab_history.json beside session.json: the
// session's tabs, in its order, each with its address and the engine's
// bytes for its history (as base64). session.json keeps its own format.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

inline constexpr char TAB_HISTORY_FILE[] = "tab_history.json";

// A tab's history beyond this many bytes is not kept (its tab still is);
// nor is any beyond the total, so that the file stays well within what a
// store may weigh when it is read again.
inline constexpr std::size_t TAB_HISTORY_STATE_LIMIT = std::size_t{1} << 20;
inline constexpr std::size_t TAB_HISTORY_TOTAL_LIMIT = std::size_t{32} << 20;

struct TabHistoryEntry {
    std::string url;  // the tab's address when it was written
    std::string state;  // the engine's bytes; empty when there are none
    friend bool operator==(TabHistoryEntry const&, TabHistoryEntry const&) = default;
};

std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet with its padding, nothing else.
std::optional<std::string> base64_decode(std::string_view text);

// {"tabs": [{"url": "...", "state": "<base64>"}, ...]}; nullopt for any other
// text, or a state that is no base64. Unknown members are ignored.
std::optional<std::vector<TabHistoryEntry>> parse_tab_history(std::string_view text);
// The pretty form of the other stores. States over the limits are written empty.
std::string serialise_tab_history(std::vector<TabHistoryEntry> const& entries);

}  // namespace sorvel
