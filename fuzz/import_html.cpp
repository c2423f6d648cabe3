// An HTML bookmark file, any bytes. Every bookmark found has an http or https address and UTF-8
// texts, and their folders together stay within their limit. The scan is linear in the size of
// the file: run with -max_len=1048576 (and -len_control=0) so that the -timeout catches a
// quadratic one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/html.h"
#include "import_checks.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace sorvel;
    std::string_view const file(reinterpret_cast<char const*>(data), size);
    auto const bookmarks = scan_html_bookmarks(file);
    fuzz::check_bookmarks(bookmarks, false, true);
    std::size_t folder_bytes = 0;
    for (auto const& b : bookmarks)
        folder_bytes += b.folder.size();
    if (folder_bytes > HTML_FOLDER_TEXT_LIMIT)
        fuzz::fail("folder texts beyond their limit", file.substr(0, 200));
    // The two text helpers on their own: what they give is UTF-8 whenever what they take is.
    if (is_valid_utf8(file)) {
        if (!is_valid_utf8(clean_bookmark_text(file)))
            fuzz::fail("a cleaned text that is not UTF-8", file.substr(0, 200));
        if (!is_valid_utf8(decode_bookmark_entities(file)))
            fuzz::fail("a decoded text that is not UTF-8", file.substr(0, 200));
    }
    return 0;
}
