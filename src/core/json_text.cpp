#include "core/json_text.h"

#include "core/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace sorvel {

namespace {

// Whether any of the eight bytes of `w` needs a look: a control character, a
// quote or a backslash (escaped), or a byte of a multi-byte sequence (checked).
inline bool has_special_byte(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return (w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
}

inline bool is_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    char const* data = text.data();
    std::size_t size = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        // Most text needs no escape at all: skip it eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (!has_special_byte(w)) {
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            if (auto length = utf8_sequence_length(text, i)) {
                i += length;
                continue;
            }
            // A byte that starts no UTF-8 sequence would make the whole text
            // unreadable to a strict reader; it becomes U+FFFD instead.
            out.append(data + run, i - run);
            run = ++i;
            out.append("\xEF\xBF\xBD");
            continue;
        }
        if (!is_special(c)) {
            ++i;
            continue;
        }
        out.append(data + run, i - run);
        run = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(data + run, size - run);
    out.push_back('"');
}

void append_json_unsigned(std::string& out, std::uint64_t value)
{
    char digits[20];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

std::string shortest_number(double value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace sorvel
