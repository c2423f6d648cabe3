// A Chromium "Bookmarks" file. Every bookmark read has an http or https address and UTF-8 texts
// and lies under the browser's base folder, and the folders together stay within their limit; a
// text nested deeper than the reader's bound never reads. The depth is measured here by a scan of its own, brackets inside strings left out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/chromium.h"
#include "import_checks.h"

namespace {

std::size_t deepest_nesting(std::string_view text)
{
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const result = parse_chromium_bookmarks(text, "Chromium");
    if (!result)
        return 0;
    if (deepest_nesting(text) > CHROMIUM_MAX_NESTING)
        fuzz::fail("a text nested deeper than the bound was read", text.substr(0, 200));
    fuzz::check_bookmarks(*result, false, false);
    std::size_t folder_bytes = 0;
    for (auto const& b : *result)
        folder_bytes += b.folder.size();
    if (folder_bytes > CHROMIUM_FOLDER_TEXT_LIMIT)
        fuzz::fail("folder texts beyond their limit", text.substr(0, 200));
    for (auto const& b : *result)
        if (b.folder != "Importados de Chromium" && !b.folder.starts_with("Importados de Chromium/"))
            fuzz::fail("a bookmark outside the base folder", b.folder);
    return 0;
}
