/*
 * Converts between UTF-8 bytes and code points, one sequence at a time. The byte ranges in lead_of
 * serve both decoding and measuring, because a sequence's length is found by running the decoder
 * and counting the bytes it used. Nothing is kept between calls: the caller's index carries the
 * position.
 */
#include "core/utf8.h"

namespace sorvel {

namespace {

// The bytes allowed after a lead byte: the second byte's range depends on the
// lead (no over-long forms, no surrogates, nothing past U+10FFFF).
struct Lead {
    int continuation = -1;  // -1: not a lead byte
    char32_t bits = 0;
    unsigned char lower = 0x80, upper = 0xBF;
};

Lead lead_of(unsigned char b0)
{
    // C0 and C1 are left out because they could only begin over-long forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return {1, char32_t(b0 & 0x1F)};
    if (b0 >= 0xE0 && b0 <= 0xEF)
        return {2, char32_t(b0 & 0x0F), static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF)};
    if (b0 >= 0xF0 && b0 <= 0xF4)
        return {3, char32_t(b0 & 0x07), static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

}  // namespace

char32_t decode_utf8(std::string_view s, std::size_t& i)
{
    // Read without a bounds check, so `i` must be below s.size().
    auto const b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80)
        return b0;
    auto lead = lead_of(b0);
    if (lead.continuation < 0)
        return REPLACEMENT_CHARACTER;
    char32_t cp = lead.bits;
    for (int k = 0; k < lead.continuation; ++k) {
        if (i >= s.size())
            return REPLACEMENT_CHARACTER;
        auto const b = static_cast<unsigned char>(s[i]);
        // The offending byte is not consumed and the next call starts on it: E2 41 gives U+FFFD,
        // then "A".
        if (b < lead.lower || b > lead.upper)
            return REPLACEMENT_CHARACTER;
        lead.lower = 0x80;
        lead.upper = 0xBF;
        // Six bits per byte: E2 82 AC takes cp from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i)
{
    auto const b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    auto const lead = lead_of(b0);
    if (lead.continuation < 0)
        return 0;
    std::size_t j = i;
    // The code point can't reveal a failure, since a well-formed EF BF BD also decodes to U+FFFD.
    // The bytes used can: a cut-off E2 82 uses 2 instead of 3, which gives 0.
    decode_utf8(s, j);
    // A complete sequence consumes its lead and every continuation byte.
    return j - i == static_cast<std::size_t>(lead.continuation) + 1 ? j - i : 0;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace sorvel
