#pragma once
// A strict JSON reader for the stores. It pulls one value at a time out of the
// text, so each record is built while it is read and nothing of an unknown
// member is ever held: loading costs one pass over the bytes.
//
// Exactly the JSON of RFC 8259 is accepted: whitespace is space, tab, CR and LF;
// strings must be well-formed UTF-8 without raw control characters, and a \u
// escape of a surrogate must be one half of a pair; numbers follow the grammar
// (no leading zeros, no bare "." or "+"). A byte-order mark is not whitespace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvel {

// Containers may nest this deep, the outermost counting as one. The stores need
// two levels; the rest is room for unknown members. Deeper text is refused like
// any other invalid text, so a hostile file costs neither stack nor time.
inline constexpr std::size_t JSON_MAX_DEPTH = 64;
// The deepest any reader may be asked to go: a file of another program (an
// imported "Bookmarks") may nest deeper than the stores ever need.
inline constexpr std::size_t JSON_DEPTH_CAPACITY = 256;

// A number as read: its value as a double, and whether it is written as an
// unsigned integer below 2^64 ("-0" counts as 0), then also exactly `whole`.
struct JsonNumber {
    double value = 0;
    bool is_unsigned = false;
    std::uint64_t whole = 0;
};

class JsonReader {
public:
    enum class Kind : std::uint8_t { object, array, string, number, boolean, null, invalid };

    explicit JsonReader(std::string_view text) : text_(text) {}
    // Containers nest at most `max_depth` deep (never beyond JSON_DEPTH_CAPACITY).
    JsonReader(std::string_view text, std::size_t max_depth)
        : text_(text), max_depth_(max_depth < JSON_DEPTH_CAPACITY ? max_depth : JSON_DEPTH_CAPACITY)
    {
    }

    // The kind of the next value, after whitespace; invalid at the end of the
    // text or at a byte that starts no value. Consumes nothing else.
    Kind peek();

    // Each call below consumes the next value (or part of a container) when it
    // is of the asked kind and well-formed; otherwise it returns false, and after
    // a malformed text failed() stays true for good.
    bool begin_object();
    // True with the next member's key in `key` (its ':' consumed); false at the
    // object's closing brace, which is consumed, or on an error.
    bool next_member(std::string& key);
    bool begin_array();
    // True when another element follows; false at the closing bracket (consumed)
    // or on an error.
    bool next_element();
    bool read_string(std::string& out);
    bool read_bool(bool& out);
    // An integer written without fraction or exponent, below 2^64 ("-0" is 0).
    // Any other number is not an unsigned integer and gives false.
    bool read_unsigned(std::uint64_t& out);
    // Any number, as a double (the nearest one) and, where it is one, as an
    // unsigned integer.
    bool read_number(JsonNumber& out);
    // Any well-formed value, containers included, without keeping it.
    bool skip_value();
    // Nothing failed and only whitespace is left.
    bool at_end();
    bool failed() const { return failed_; }

private:
    bool fail();
    Kind kind_here();
    void skip_whitespace();
    bool open(char bracket);
    bool next(char closing, bool& more);
    template <bool Keep>
    bool scan_string(std::string* out);
    bool scan_escape(std::string* out);
    bool scan_number(bool& is_unsigned, std::uint64_t& value);
    bool scan_literal(std::string_view word);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_ = JSON_MAX_DEPTH;
    bool failed_ = false;
    // Per open container: nothing read yet (so no comma is due).
    std::array<bool, JSON_DEPTH_CAPACITY + 1> empty_{};
    std::array<char, JSON_DEPTH_CAPACITY + 1> closing_{};
    std::string scratch_;
};

// Whether `text` is one well-formed JSON value within JSON_MAX_DEPTH.
bool json_well_formed(std::string_view text);

}  // namespace sorvel
