#pragma once
// The settings page's long lists (bookmarks, history, permissions). A state
// push tells the page only each list's length and version; the page asks for
// the rows it shows with the `rows` command, and gets just those back through
// window.__rows.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

// The most rows one answer carries, whatever the page asks for.
inline constexpr std::size_t MAX_ROWS_PER_ANSWER = 400;

// A history title is cut to this many characters before it goes to the page.
// A row is at most 820 px wide and a line of its 14 px text holds about 250
// of the narrowest characters: nothing past 300 can ever be seen, while a
// whole title (a page may set one of any size) would travel with every
// answer. The store keeps the title whole.
inline constexpr std::size_t HISTORY_TITLE_SENT = 300;

// `"lists":{"bookmarks":{"count":N,"version":V},"history":{...},"perms":{...}},`
// for the settings variant of the state document.
void append_list_heads(std::string& out, AppState const& state);

// The answer to a `rows` command, as JSON:
// {"count":matching entries,"first":F,"list":L,"q":Q,"rows":[...],"version":V};
// empty for an unknown list. `query` filters the history (case and accents
// ignored); the other lists have no search and ignore it.
std::string build_rows_answer(AppState const& state, std::string_view list, std::size_t first, std::size_t count,
                              std::string const& query);

// window.__rows("<answer as a JSON string>").
std::string rows_script(std::string_view answer);

// The `rows` command of the settings page.
void register_settings_list_commands(CommandTable& table);

}  // namespace sorvel
