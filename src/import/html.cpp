#include "import/html.h"

#include <optional>

#include "core/utf8.h"
#include "import/file_text.h"

namespace sorvel {

namespace {

constexpr auto npos = std::string_view::npos;

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    if (text.find(from) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start);
    text = std::move(out);
}

// Unicode White_Space.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
           || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    // The text is valid UTF-8 here, so stepping by sequences finds the ends.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_utf8(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        if (!is_white_space(decode_utf8(text, next)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `lowered` (in small letters) stands at text[at], capitals in the text
// counting as small letters: the same as searching a copy of the text in which
// only A-Z are lowered, without making the copy.
bool matches_at(std::string_view text, std::size_t at, std::string_view lowered)
{
    if (text.size() - at < lowered.size())
        return false;
    for (std::size_t k = 0; k < lowered.size(); ++k)
        if (lower_ascii(text[at + k]) != lowered[k])
            return false;
    return true;
}

// The first position at or after `from` where `lowered` (beginning with "<" or
// a small letter) stands, as above.
std::size_t find_ignoring_case(std::string_view text, std::string_view lowered, std::size_t from)
{
    char const first = lowered.front();
    char const upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    char const both[] = {first, upper};
    for (std::size_t at = from; at < text.size(); ++at) {
        at = upper == first ? text.find(first, at) : text.find_first_of(std::string_view(both, 2), at);
        if (at == npos)
            return npos;
        if (matches_at(text, at, lowered))
            return at;
    }
    return npos;
}

enum class Marker { none, open_list, close_list, heading, link };

// Which of the four markers, if any, begins at text[at] (a "<").
Marker marker_at(std::string_view text, std::size_t at)
{
    if (matches_at(text, at, "<dl"))
        return Marker::open_list;
    if (matches_at(text, at, "</dl"))
        return Marker::close_list;
    if (matches_at(text, at, "<h3"))
        return Marker::heading;
    if (matches_at(text, at, "<a "))
        return Marker::link;
    return Marker::none;
}

}  // namespace

std::string decode_bookmark_entities(std::string_view text)
{
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&#39;", "'");
    replace_all(out, "&#x27;", "'");
    replace_all(out, "&amp;", "&");
    return out;
}

std::string clean_bookmark_text(std::string_view text)
{
    std::string visible;
    visible.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            visible.push_back(c);
    }
    return decode_bookmark_entities(trim_white_space(visible));
}

std::vector<Bookmark> scan_html_bookmarks(std::string_view file)
{
    // A valid file, the usual case, is read in place.
    std::string repaired;
    std::string_view text = file;
    if (!is_valid_utf8(file)) {
        repaired = repair_utf8(file);
        text = repaired;
    }

    std::optional<std::string> pending;
    // The folder path of the open lists is kept joined: each element of the stack
    // remembers how long the path was before it, so opening and closing a list
    // costs its own title, not the whole path.
    // Every bookmark still copies the whole path; folder_bytes counts those
    // copies against HTML_FOLDER_TEXT_LIMIT.
    struct OpenList {
        std::size_t path_length;
        bool has_heading;
    };
    std::string path;
    std::vector<OpenList> stack;
    std::size_t headings = 0;  // open lists that have a heading
    std::vector<Bookmark> result;
    std::size_t folder_bytes = 0;
    std::size_t pos = 0;

    while (pos < text.size()) {
        // The first of the four markers from pos: all of them begin with "<", so
        // one pass over the "<" characters finds whichever comes first. The scan
        // only moves forward and never looks at a "<" twice, which keeps it
        // linear in the size of the file however the markers are spread.
        std::size_t i = pos;
        Marker found = Marker::none;
        while ((i = text.find('<', i)) != npos) {
            found = marker_at(text, i);
            if (found != Marker::none)
                break;
            ++i;
        }
        if (found == Marker::none)
            break;
        switch (found) {
        case Marker::open_list:
            stack.push_back({path.size(), pending.has_value()});
            if (pending) {
                if (headings++ > 0)
                    path += '/';
                path += *pending;
            }
            pending.reset();
            pos = i + 3;
            break;
        case Marker::close_list:
            if (!stack.empty()) {
                path.resize(stack.back().path_length);
                headings -= stack.back().has_heading ? 1 : 0;
                stack.pop_back();
            }
            pos = i + 4;
            break;
        case Marker::heading: {
            std::size_t j = find_ignoring_case(text, "</h3>", i);
            if (j == npos)
                return result;
            std::string_view element = text.substr(i, j - i);
            if (std::size_t gt = element.find('>'); gt != npos)
                element.remove_prefix(gt + 1);
            pending = clean_bookmark_text(element);
            pos = j + 5;
            break;
        }
        case Marker::link: {
            std::size_t j = find_ignoring_case(text, "</a>", i);
            if (j == npos)
                return result;
            std::string_view const element = text.substr(i, j - i);
            std::size_t g = element.find('>');
            if (g == npos)
                g = element.size() - 1;
            std::string_view const start_tag = element.substr(0, g + 1);
            pos = j + 4;
            std::size_t attribute = find_ignoring_case(start_tag, "href=\"", 0);
            if (attribute == npos)
                break;
            std::size_t const value = attribute + 6;
            std::size_t const quote = start_tag.find('"', value);
            if (quote == npos)
                break;
            std::string url = decode_bookmark_entities(start_tag.substr(value, quote - value));
            if (!url.starts_with("http://") && !url.starts_with("https://"))
                break;
            if (path.size() > HTML_FOLDER_TEXT_LIMIT - folder_bytes)
                return result;
            folder_bytes += path.size();
            std::string title = clean_bookmark_text(element.substr(g + 1));
            result.push_back({title.empty() ? url : std::move(title), std::move(url), path});
            break;
        }
        case Marker::none:
            break;
        }
    }
    return result;
}

std::expected<std::vector<Bookmark>, std::string> import_html_file(std::filesystem::path const& path)
{
    auto bytes = read_import_file(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    return scan_html_bookmarks(*bytes);
}

}  // namespace sorvel
