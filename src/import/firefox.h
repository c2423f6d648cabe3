#pragma once
// Bookmarks of the user's Firefox profile, read from a private copy of its
// "places.sqlite" (and of the write-ahead log beside it).
//
// The command `import` with `name` "Firefox" calls
// `import_firefox(browser_folders_from_environment())`; on success it hands the
// list to `add_imported_bookmarks` (even when it is empty), on failure it pushes
// the toast "Error al importar: " + the reason.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "import/detect.h"

namespace sorvel {

// The profile whose "places.sqlite" changed last. A time that cannot be read
// ranks below every readable one; among equal times the later profile wins.
std::optional<std::filesystem::path> newest_firefox_profile(std::vector<std::filesystem::path> const& profiles);

// Runs the one bookmarks query over the database at `database`, opened read-only.
// Fails with the database layer's error text.
std::expected<std::vector<Bookmark>, std::string> read_firefox_bookmarks(std::filesystem::path const& database);

// The newest profile's bookmarks, read from copies in a private temporary folder
// ("sorvel_places_<pid>_XXXXXX" under $TMPDIR, else /tmp) that is removed again
// on every path. Fails with "No se encontró ningún perfil de Firefox", with the
// system's description when the database cannot be copied, or with the
// database layer's error text.
std::expected<std::vector<Bookmark>, std::string> import_firefox(BrowserFolders const& where);

}  // namespace sorvel
