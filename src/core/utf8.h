#pragma once
// UTF-8 as the stores, the URL parser and the address field read it.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// One step of the WHATWG Encoding UTF-8 decoder: returns the code point at s[i]
// and advances `i`; a maximal invalid subpart becomes one U+FFFD.
char32_t decode_utf8(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t cp);

}  // namespace sorvel
