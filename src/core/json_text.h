#pragma once
// Small pieces for writing JSON text by hand, where a document is built often
// enough that a tree in between would cost more than the text itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel {

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped, valid UTF-8 copied as it is, and every byte that is not part of a
// valid sequence written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends the decimal digits of `value`.
void append_json_unsigned(std::string& out, std::uint64_t value);

// The shortest decimal form that reads back to the same double.
std::string shortest_number(double value);

}  // namespace sorvel
