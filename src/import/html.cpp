#include "import/html.h"

#include <array>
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

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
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
    std::string const text = repair_utf8(file);
    std::string const lower = ascii_lower(text);
    std::string_view const view(lower);

    enum Marker : std::size_t { open_list, close_list, heading, link, marker_count };
    constexpr std::array<std::string_view, marker_count> markers{"<dl", "</dl", "<h3", "<a "};
    // Where each marker occurs next at or after pos. A marker is searched for
    // again only once pos has passed its last occurrence, so each one is looked
    // for over every part of the file at most once and the scan stays linear.
    std::array<std::size_t, marker_count> next{};
    for (std::size_t k = 0; k < marker_count; ++k)
        next[k] = view.find(markers[k]);

    std::optional<std::string> pending;
    // The folder path of the open lists is kept joined: each element of the stack
    // remembers how long the path was before it, so opening and closing a list
    // costs its own title, not the whole path.
    // FIXME: every bookmark still copies the whole path, so a file of thousands
    // of nested headed lists followed by many links makes a result far larger
    // than the file.
    struct OpenList {
        std::size_t path_length;
        bool has_heading;
    };
    std::string path;
    std::vector<OpenList> stack;
    std::size_t headings = 0;  // open lists that have a heading
    std::vector<Bookmark> result;
    std::size_t pos = 0;

    while (pos < view.size()) {
        std::size_t first = marker_count;
        for (std::size_t k = 0; k < marker_count; ++k) {
            if (next[k] != npos && next[k] < pos)
                next[k] = view.find(markers[k], pos);
            if (next[k] != npos && (first == marker_count || next[k] < next[first]))
                first = k;
        }
        if (first == marker_count)
            break;
        std::size_t const i = next[first];
        switch (first) {
        case open_list:
            stack.push_back({path.size(), pending.has_value()});
            if (pending) {
                if (headings++ > 0)
                    path += '/';
                path += *pending;
            }
            pending.reset();
            pos = i + 3;
            break;
        case close_list:
            if (!stack.empty()) {
                path.resize(stack.back().path_length);
                headings -= stack.back().has_heading ? 1 : 0;
                stack.pop_back();
            }
            pos = i + 4;
            break;
        case heading: {
            std::size_t j = view.find("</h3>", i);
            if (j == npos)
                return result;
            std::string_view element = std::string_view(text).substr(i, j - i);
            if (std::size_t gt = element.find('>'); gt != npos)
                element.remove_prefix(gt + 1);
            pending = clean_bookmark_text(element);
            pos = j + 5;
            break;
        }
        case link: {
            std::size_t j = view.find("</a>", i);
            if (j == npos)
                return result;
            std::string_view const element = std::string_view(text).substr(i, j - i);
            std::size_t g = element.find('>');
            if (g == npos)
                g = element.size() - 1;
            std::string_view const start_tag = element.substr(0, g + 1);
            std::string_view const start_tag_lower = view.substr(i, g + 1);
            pos = j + 4;
            std::size_t attribute = start_tag_lower.find("href=\"");
            if (attribute == npos)
                break;
            std::size_t const value = attribute + 6;
            std::size_t const quote = start_tag.find('"', value);
            if (quote == npos)
                break;
            std::string url = decode_bookmark_entities(start_tag.substr(value, quote - value));
            if (!url.starts_with("http://") && !url.starts_with("https://"))
                break;
            std::string title = clean_bookmark_text(element.substr(g + 1));
            result.push_back({title.empty() ? url : std::move(title), std::move(url), path});
            break;
        }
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
