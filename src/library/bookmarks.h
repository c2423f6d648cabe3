#pragma once
// The flat list of bookmarks: the star button, the bookmarks bar and the
// importers' additions.

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

inline constexpr std::size_t BOOKMARKS_BAR_LIMIT = 30;

// Call after every change of state.bookmarks: bookmarks.json is written at
// the commit.
void bookmarks_changed(AppState& state);
// Whether any bookmark has exactly this address.
bool is_bookmarked(AppState const& state, std::string const& url);

// The `star` command: removes the first bookmark of the active tab's address,
// or adds one for an http or https address.
void star(AppState& state);
// The `delbm` command: removes every bookmark of the address.
void delete_bookmarks(AppState& state, std::string const& url);
void set_bookmarks_bar(AppState& state, bool shown);
// Ctrl+D: the active tab's http or https address becomes a bookmark unless it
// is one already; that bookmark is the one to edit next (edited_bookmark).
// False when the page cannot be bookmarked.
bool bookmark_active_page(AppState& state);
// The `editbm` command: a new name and folder for the first bookmark of the
// address; an empty name keeps the old one.
void edit_bookmark(AppState& state, std::string const& url, std::string const& title, std::string const& folder);

// Appends, in order, every imported bookmark whose address is not in the list
// yet and returns the toast that reports it, for the caller to tell.
std::string add_imported_bookmarks(AppState& state, std::vector<Bookmark> const& imported);

// star, delbm, editbm, togglebar, setbar.
void register_bookmark_commands(CommandTable& table);

}  // namespace sorvel
