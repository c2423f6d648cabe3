#pragma once
// Bookmarks of the Chromium-family browsers, read from their "Bookmarks" files.
//
// The command `import` with a `name` other than "Firefox" calls
// `import_chromium(name, browser_folders_from_environment())`; on success it
// hands the list to `add_imported_bookmarks`, on failure it pushes the toast
// "Error al importar: " + the reason.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "import/detect.h"

namespace sorvel {

// The deepest nesting of arrays and objects read from a "Bookmarks" file. The
// browsers' own JSON reader stops at 200 levels, so no file they can read is
// refused; a deeper file counts as not parsing (its profile is skipped), which
// keeps both the reading and the walk over folders within a fixed depth.
inline constexpr std::size_t CHROMIUM_MAX_NESTING = 200;

// The most bytes of folder text that one file's bookmarks hold together: 64 MiB,
// hundreds of times what a real file gives. Every bookmark copies the names of
// the folders around it, so a file of a few MiB with a long folder name over many
// bookmarks would otherwise make gigabytes; a file beyond it counts as not
// parsing, like one nested too deep.
inline constexpr std::size_t CHROMIUM_FOLDER_TEXT_LIMIT = std::size_t{64} << 20;

// The bookmarks of one "Bookmarks" file of browser `browser_name` (it names the
// base folder "Importados de " + name): the roots in byte order of their member
// names, each walked depth-first. Fails when the text is not JSON, is nested
// deeper than CHROMIUM_MAX_NESTING, gives folder texts beyond
// CHROMIUM_FOLDER_TEXT_LIMIT or has no object "roots"; the reason is for
// the debug log only.
std::expected<std::vector<Bookmark>, std::string> parse_chromium_bookmarks(std::string_view text,
                                                                           std::string_view browser_name);

// Every profile of the known browser `name`, looked up anew in `where`. Fails
// with "Navegador desconocido", with the system's description when a file
// cannot be read as UTF-8 text, or with "No se encontraron marcadores de " +
// name when no profile gives a bookmark.
std::expected<std::vector<Bookmark>, std::string> import_chromium(std::string const& name,
                                                                  BrowserFolders const& where);

}  // namespace sorvel
