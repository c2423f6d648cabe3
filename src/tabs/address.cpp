#include "tabs/address.h"

#include "core/utf8.h"

#include "core/records.h"
#include "core/url.h"

#include <array>
#include <cstddef>
#include <optional>

namespace sorvel {
namespace {

bool is_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length in bytes of the white-space character starting at `i`, or 0. Bytes that do not
// form valid UTF-8 are never white space.
std::size_t white_space_at(std::string_view s, std::size_t i)
{
    auto length = utf8_sequence_length(s, i);
    if (length == 0)
        return 0;
    std::size_t next = i;
    return is_white_space(decode_utf8(s, next)) ? length : 0;
}

std::string_view trim_white_space(std::string_view s)
{
    for (std::size_t n; !s.empty() && (n = white_space_at(s, 0)) > 0;)
        s.remove_prefix(n);
    // Every white-space character is one to three bytes long, so the last one starts in the
    // final three bytes and must end exactly at the end of the text.
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length) {
            if (white_space_at(s, s.size() - length) == length) {
                s.remove_suffix(length);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

bool is_search(std::string_view t)
{
    if (t.find(' ') != std::string_view::npos)
        return true;
    if (t.find('.') == std::string_view::npos && !t.starts_with("localhost"))
        return true;
    return t.ends_with('.');
}

// The longest typed text (after trimming) that becomes an address: 2 MiB, the URL parser's own
// limit. Longer text gives the fallback, as blank text does: it could not become an address that
// parses, and would otherwise be copied and, as a search, tripled by the encoding.
constexpr std::size_t MAX_TYPED_LENGTH = std::size_t{2} * 1024 * 1024;
// Dotted decimal, four parts of 0 to 255.
std::optional<std::array<int, 4>> ipv4_parts(std::string_view host)
{
    std::array<int, 4> parts{};
    std::size_t part = 0;
    int digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0 || ++part == 4)
                return std::nullopt;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            parts[part] = parts[part] * 10 + (c - '0');
            ++digits;
            if (parts[part] > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (part != 3 || digits == 0)
        return std::nullopt;
    return parts;
}

}  // namespace

bool is_local_host_text(std::string_view t)
{
    auto host = t.substr(0, t.find_first_of("/?#"));
    host = host.substr(0, host.find(':'));
    if (host == "localhost")
        return true;
    auto ip = ipv4_parts(host);
    if (!ip)
        return false;
    auto [a, b, c, d] = *ip;
    (void)c, (void)d;
    return a == 127 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
}

std::optional<std::string> insecure_retry_address(std::string_view text, std::string_view resolved)
{
    auto const t = trim_white_space(text);
    if (resolved.starts_with("https://") && resolved.substr(8) == t)
        return "http://" + std::string(t);
    return std::nullopt;
}

std::string resolve_address(std::string_view text, std::string_view fallback)
{
    auto const t = trim_white_space(text);
    if (t.empty() || t.size() > MAX_TYPED_LENGTH)
        return std::string(fallback);
    if (t.find("://") != std::string_view::npos || t.starts_with("about:"))
        return std::string(t);
    if (is_search(t))
        return std::string(SEARCH_ORIGIN) + "/search?q=" + form_urlencode(t);
    // A development server or a router's page speaks plain http, and has no
    // certificate a browser would take.
    if (is_local_host_text(t))
        return "http://" + std::string(t);
    return "https://" + std::string(t);
}

}  // namespace sorvel
