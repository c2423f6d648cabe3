#pragma once
// Reading another program's file whole, with a bound, for the importers.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel {

// The most an importer reads of one file: 256 MiB. 100 000 bookmarks take about
// 35 MB in a Chromium "Bookmarks" file and less in an exported HTML file, so no
// real file comes near it, while the text and what is built from it stay far
// from exhausting the memory of the machine.
inline constexpr std::size_t IMPORT_FILE_LIMIT = std::size_t{256} << 20;

// The whole content of `path`, or the system's description of why it cannot be
// had. Only regular files are read (a FIFO would block the event loop for good);
// a file longer than `limit` fails with the description of EFBIG.
std::expected<std::string, std::string> read_import_file(std::filesystem::path const& path,
                                                         std::size_t limit = IMPORT_FILE_LIMIT);

// Whether every byte of `text` belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

// `text` with each maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace sorvel
