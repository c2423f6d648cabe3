#pragma once
// The commands that bring other browsers' bookmarks in: `import` (a detected
// browser, by name) and `importfile` (an HTML bookmark file the user picks).

#include <expected>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/commands.h"

namespace sorvel {

// Merges a result into the list and pushes its toast, or the failure's.
void finish_import(AppState& state, std::expected<std::vector<Bookmark>, std::string> const& result);

void import_browser(AppState& state, std::string const& name);
void import_bookmark_file(AppState& state);

// import, importfile.
void register_import_commands(CommandTable& table);

}  // namespace sorvel
