#pragma once
// What every importer promises of the bookmarks it hands out, checked by the import fuzz targets.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "import/file_text.h"

namespace sorvel::fuzz {

[[noreturn]] inline void fail(char const* what, std::string_view text)
{
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view lowered)
{
    if (text.size() < lowered.size())
        return false;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowered[i])
            return false;
    }
    return true;
}

// Every address is http or https (in the case the reader insists on), and every text is UTF-8.
// The file readers put the address where a title is empty; a Chromium bookmark keeps its own
// empty name.
inline void check_bookmarks(std::vector<Bookmark> const& bookmarks, bool scheme_in_any_case, bool titled)
{
    for (auto const& b : bookmarks) {
        bool const web = scheme_in_any_case
                             ? starts_with_ignoring_case(b.url, "http://") || starts_with_ignoring_case(b.url, "https://")
                             : b.url.starts_with("http://") || b.url.starts_with("https://");
        if (!web)
            fail("an address that is neither http nor https", b.url);
        if (!is_valid_utf8(b.url))
            fail("an address that is not UTF-8", b.url);
        if (!is_valid_utf8(b.title))
            fail("a title that is not UTF-8", b.title);
        if (!is_valid_utf8(b.folder))
            fail("a folder that is not UTF-8", b.folder);
        if (titled && b.title.empty())
            fail("an empty title (it should fall back to the address)", b.url);
    }
}

}  // namespace sorvel::fuzz
