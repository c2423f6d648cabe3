#pragma once
// The state document handed to the interface pages through window.__state.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"

namespace sorvel {

// Compact JSON, keys in ascending byte order. The chrome variant carries the
// bar's first 30 bookmarks and whether the active tab's address is bookmarked
// ("starred"); the settings variant carries no list at all, only the length
// and version of each ("lists", see settings_lists.h), and adds the browsers
// and the settings section.
std::string build_chrome_snapshot(AppState const& state, bool maximized, Toast const& toast);
std::string build_settings_snapshot(AppState const& state, bool maximized, Toast const& toast);

// One bookmark as the pages read it: {"folder":…,"title":…,"url":…}.
void append_bookmark(std::string& out, Bookmark const& bookmark);

// Puts into `buffer` the script that hands `document` to a page:
// window.__state("<document as a JSON string>"). The page parses the text, so
// every key of the state is an entry of its object and none can set a prototype.
std::string const& state_script(std::string& buffer, std::string_view document);

// "<title> - Sorvel", or "Sorvel" without an active tab or title.
std::string window_caption(AppState const& state);

// Sets the caption and delivers the state to the chrome page and every
// settings-page tab; the toast goes to exactly one page.
void push_state(AppState& state, Toast const& toast = std::nullopt);

}  // namespace sorvel
