#pragma once
// Bookmarks from an HTML bookmark file as browsers export it (the Netscape
// layout: nested DL lists, folders as H3 headings, bookmarks as A links), read
// by a small tolerant scanner rather than an HTML parser.
//
// The command `importfile` asks the platform for a file, calls
// `import_html_file` on it and hands the result to `add_imported_bookmarks`
// (even when it is empty); on failure it pushes "Error al importar: " + the
// reason. A cancelled file chooser ends the command with no push.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace sorvel {

// The six entities a bookmark file uses, decoded in this order ("&amp;" last,
// so "&amp;lt;" ends as "&lt;"); every other entity stays as written.
std::string decode_bookmark_entities(std::string_view text);

// A link or folder title: markup dropped, White_Space trimmed at both ends, the
// six entities decoded.
std::string clean_bookmark_text(std::string_view text);

// The most bytes of folder text that one file's bookmarks hold together: 64 MiB,
// hundreds of times what a real file gives (100 000 bookmarks under paths of 100
// bytes are 10 MiB). Each bookmark copies the path of the lists around it, so a
// file of a few MiB with one very long or very deep path over many links would
// otherwise make gigabytes; past this the scan ends as at a missing end tag.
inline constexpr std::size_t HTML_FOLDER_TEXT_LIMIT = std::size_t{64} << 20;

// Every http and https link of the file, in document order, with the headings
// of the lists around it as its folder ("A/B"; empty at the top). Invalid UTF-8
// becomes U+FFFD. A link or heading without its end tag, or a link that would
// take the folder texts past HTML_FOLDER_TEXT_LIMIT, ends the scan with what was
// found before it. Runs in time and memory linear in the size of the file.
std::vector<Bookmark> scan_html_bookmarks(std::string_view file);

// Reads the file (at most IMPORT_FILE_LIMIT bytes) and scans it. Fails with the
// system's description when it cannot be read.
std::expected<std::vector<Bookmark>, std::string> import_html_file(std::filesystem::path const& path);

}  // namespace sorvel
