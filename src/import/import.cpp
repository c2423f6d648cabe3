/*
 * Both commands obtain either a list of bookmarks or an error text and end in finish_import, which
 * does the merging and the reporting. A failed import leaves the bookmarks untouched.
 */
#include "import/import.h"

#include "core/model.h"
#include "import/chromium.h"
#include "import/detect.h"
#include "import/firefox.h"
#include "import/html.h"
#include "library/bookmarks.h"

namespace sorvel {

void finish_import(AppState& state, std::expected<std::vector<Bookmark>, std::string> const& result)
{
    if (!result) {
        tell(state, "Error al importar: " + result.error());
        return;
    }
    // An empty list takes this way too and is reported as 0 imported and 0 already present.
    auto toast = add_imported_bookmarks(state, *result);
    tell(state, toast);
}

void import_browser(AppState& state, std::string const& name)
{
    auto where = browser_folders_from_environment();
    // Any name but exactly "Firefox", the empty one included, goes to import_chromium, so an
    // unknown name is its to answer for.
    finish_import(state, name == "Firefox" ? import_firefox(where) : import_chromium(name, where));
}

void import_bookmark_file(AppState& state)
{
    if (!state.toolkit || !state.window)
        return;
    auto path = state.toolkit->choose_bookmark_file(*state.window);
    if (!path)
        return;  // cancelled: nothing changes, nothing is pushed
    finish_import(state, import_html_file(*path));
}

void register_import_commands(CommandTable& table)
{
    table.add("import", [](AppState& state, CommandArgs const& args) {
        import_browser(state, args.string("name").value_or(""));
    });
    table.add("importfile", [](AppState& state, CommandArgs const&) { import_bookmark_file(state); });
}

}  // namespace sorvel
