/*
 * Reads JSON from a text view in a single forward pass, with one position and no tree. A read
 * looks at the next byte to learn the kind of value, then a scanner checks the grammar and moves
 * the position past it. Open containers live in fixed arrays indexed by depth instead of on the
 * call stack, so nesting costs no recursion. Callers open a container, then alternate the call for
 * the next member or element with one that reads or skips its value. A syntax error found by a
 * scanner sets a lasting flag, after which no further value is given out.
 */
#include "core/json_reader.h"

#include "core/utf8.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace sorvel {

namespace {

// Bytes a string copies without a second look: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    // DEL (0x7F) counts as plain as well, since JSON bans only raw control characters below 0x20.
    // The table must agree with the word test in plain_run, which handles the same bytes eight at
    // a time.
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

constexpr std::array<bool, 256> SPACE = [] {
    std::array<bool, 256> space{};
    space[' '] = space['\n'] = space['\r'] = space['\t'] = true;
    return space;
}();

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;

// The high bit of the first byte of `word` that equals `byte` is set (bits of
// later bytes may be too).
constexpr std::uint64_t first_equal(std::uint64_t word, unsigned char byte)
{
    // The XOR turns a matching byte into zero, and only a zero byte borrows in the subtraction:
    // 0x00 - 0x01 gives 0xFF, whose high bit survives the mask. That borrow can also flag a 0x01
    // byte just above, which is why only the lowest flag counts.
    std::uint64_t x = word ^ (EVERY_BYTE * byte);
    return (x - EVERY_BYTE) & ~x & HIGH_BITS;
}

// Needs eight readable bytes at `at`, which may be unaligned, hence the memcpy. The swap on
// big-endian machines puts the first text byte lowest, so counting trailing zero bits and dividing
// by 8 gives a byte offset.
std::uint64_t load_word(char const* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Bytes from `at` up to the first that is not plain string text (a quote, a
// backslash, a control character or a non-ASCII byte), eight at a time.
[[gnu::always_inline]] inline std::size_t plain_run(char const* at, std::size_t available)
{
    std::size_t n = 0;
    while (n + 8 <= available) {
        std::uint64_t word = load_word(at + n);
        // The last two terms flag bytes below 0x20 and bytes from 0x80 up. For `abc"defg` the
        // lowest flag is bit 31, and 31 / 8 gives offset 3, the quote.
        std::uint64_t special = first_equal(word, '"') | first_equal(word, '\\')
                              | ((word - EVERY_BYTE * 0x20) & ~word & HIGH_BITS) | (word & HIGH_BITS);
        if (special)
            return n + static_cast<std::size_t>(std::countr_zero(special) / 8);
        n += 8;
    }
    // Fewer than eight bytes remain, so they are tested singly rather than reading a word past the
    // end of the text.
    while (n < available && PLAIN[static_cast<unsigned char>(at[n])])
        ++n;
    return n;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number too large for a double (1e400, or four hundred digits) is refused,
// as the JSON library refuses it; the C locale keeps "." the decimal point
// whatever locale the program runs in.
// The nearest double, whatever the program's locale. (libc++ has no
// floating-point from_chars yet, and the fuzz build uses it.)
double as_double(std::string_view token)
{
    // Created once, on the first call, and kept for the life of the process.
    static locale_t const c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    char small[64];
    // strtod_l needs a terminating NUL, which a view into the text does not have. Tokens of up to
    // 63 bytes are copied to the stack, longer ones to a string.
    if (token.size() < sizeof small) {
        std::memcpy(small, token.data(), token.size());
        small[token.size()] = '\0';
        return ::strtod_l(small, nullptr, c_locale);
    }
    std::string copy(token);
    return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

bool finite_as_double(std::string_view token) { return std::isfinite(as_double(token)); }

}  // namespace

// Returns false so that callers can write `return fail()`. Nothing clears the flag again.
bool JsonReader::fail()
{
    failed_ = true;
    return false;
}

[[gnu::always_inline]] inline void JsonReader::skip_whitespace()
{
    char const* data = text_.data();
    std::size_t i = pos_;
    std::size_t const size = text_.size();
    if (i < size && static_cast<unsigned char>(data[i]) > ' ')
        return;  // most tokens follow the previous one directly
    // Pretty-printed stores are mostly a line break and a run of spaces.
    while (i < size && SPACE[static_cast<unsigned char>(data[i])]) {
        ++i;
        while (i + 8 <= size) {
            // Spaces cancel to zero, so the lowest non-zero byte is the first that is no space.
            // The outer loop then judges that byte, and goes on if it is a tab or another line
            // break.
            std::uint64_t other = load_word(data + i) ^ (EVERY_BYTE * ' ');
            if (other) {
                i += static_cast<std::size_t>(std::countr_zero(other) / 8);
                break;
            }
            i += 8;
        }
    }
    pos_ = i;
}

// Only the first byte decides, so `tru` still counts as a boolean until scan_literal refuses it.
// An invalid kind does not set failed_ by itself, so peeking at the end of the text does no harm.
[[gnu::always_inline]] inline JsonReader::Kind JsonReader::kind_here()
{
    if (failed_)
        return Kind::invalid;
    skip_whitespace();
    if (pos_ >= text_.size())
        return Kind::invalid;
    switch (text_[pos_]) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    case '-':
        return Kind::number;
    default:
        return is_digit(text_[pos_]) ? Kind::number : Kind::invalid;
    }
}

bool JsonReader::open(char bracket)
{
    // Checked before the arrays are indexed. Slot 0 stands for the top level, so they have one
    // slot more than the greatest depth. With the default limit of 64 the 65th nested bracket
    // fails.
    if (depth_ >= max_depth_)
        return fail();
    ++pos_;
    ++depth_;
    empty_[depth_] = true;
    closing_[depth_] = bracket == '{' ? '}' : ']';
    return true;
}

JsonReader::Kind JsonReader::peek() { return kind_here(); }

// A value of another kind gives false without setting failed_ and stays unread, so the caller may
// still read it as what it is or skip it.
bool JsonReader::begin_object() { return kind_here() == Kind::object && open('{'); }
bool JsonReader::begin_array() { return kind_here() == Kind::array && open('['); }

// Moves past the comma before the next item, or past the closing bracket.
[[gnu::always_inline]] inline bool JsonReader::next(char closing, bool& more)
{
    more = false;
    // Asking for a member inside an array, for an element inside an object, or for either outside
    // a container fails for good.
    if (failed_ || depth_ == 0 || closing_[depth_] != closing)
        return fail();
    skip_whitespace();
    if (pos_ >= text_.size())
        return fail();
    char c = text_[pos_];
    if (c == closing) {
        ++pos_;
        --depth_;
        return true;
    }
    if (empty_[depth_]) {
        empty_[depth_] = false;
    } else {
        // The previous value must have been read or skipped by now. Otherwise its first byte
        // stands where the comma is due, and the call fails, as it does for `[1 2]`.
        if (c != ',')
            return fail();
        ++pos_;
        skip_whitespace();
        // A comma must be followed by an item, not by the bracket.
        if (pos_ < text_.size() && text_[pos_] == closing)
            return fail();
    }
    more = true;
    return true;
}

bool JsonReader::next_member(std::string& key)
{
    bool more = false;
    // The closing brace also ends here with false but leaves failed_ unset, which is how a caller
    // tells the end of the object from an error.
    if (!next('}', more) || !more)
        return false;
    if (kind_here() != Kind::string || !scan_string<true>(&key))
        return fail();
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != ':')
        return fail();
    ++pos_;
    return true;
}

bool JsonReader::next_element()
{
    bool more = false;
    return next(']', more) && more;
}

bool JsonReader::read_string(std::string& out) { return kind_here() == Kind::string && scan_string<true>(&out); }

// Expects pos_ at the opening quote. With Keep false the string is checked just as strictly but
// nothing is copied. `run` marks the first byte not yet copied, so plain stretches are appended in
// one piece. On failure `out` may hold part of the string.
template <bool Keep>
bool JsonReader::scan_string(std::string* out)
{
    if constexpr (Keep)
        out->clear();
    std::size_t i = pos_ + 1;  // past the opening quote
    std::size_t run = i;
    std::size_t const size = text_.size();
    char const* data = text_.data();
    for (;;) {
        i += plain_run(data + i, size - i);
        if (i >= size)
            return fail();
        auto c = static_cast<unsigned char>(data[i]);
        if (c == '"') {
            if constexpr (Keep)
                out->append(data + run, i - run);
            pos_ = i + 1;
            return true;
        }
        if (c < 0x20)
            return fail();
        if (c >= 0x80) {
            auto length = utf8_sequence_length(text_, i);
            if (length == 0)
                return fail();
            // A valid sequence stays in the current run and is copied with it.
            i += length;
            continue;
        }
        // A backslash: copy the run before it, then decode the escape.
        if constexpr (Keep)
            out->append(data + run, i - run);
        // scan_escape starts at the backslash in pos_ and leaves pos_ behind the escape, where the
        // next run begins. For `a\nb` this appends "a", then the line break, then "b".
        pos_ = i;
        if (!scan_escape(Keep ? out : nullptr))
            return false;
        i = run = pos_;
    }
}

bool JsonReader::scan_escape(std::string* out)
{
    // Gives the value of four hex digits, or -1 when the text ends too soon or a character is no
    // hex digit.
    auto hex4 = [this](std::size_t at) -> long {
        if (at + 4 > text_.size())
            return -1;
        long value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int digit = hex_value(text_[at + k]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    if (pos_ + 1 >= text_.size())
        return fail();
    char c = text_[pos_ + 1];
    char plain = 0;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        plain = c;
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u':
        break;
    default:
        return fail();
    }
    if (c != 'u') {
        if (out)
            out->push_back(plain);
        pos_ += 2;
        return true;
    }
    long unit = hex4(pos_ + 2);
    // A low surrogate may only come second, so one found here has no partner.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
        return fail();
    pos_ += 6;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail();
        long low = hex4(pos_ + 2);
        // The -1 for bad digits is below 0xDC00 too, so this one test covers it.
        if (low < 0xDC00 || low > 0xDFFF)
            return fail();
        pos_ += 6;
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    }
    if (out)
        append_utf8(*out, cp);
    return true;
}

bool JsonReader::scan_number(bool& is_unsigned, std::uint64_t& value)
{
    std::size_t i = pos_;
    std::size_t const size = text_.size();
    bool negative = text_[i] == '-';
    if (negative)
        ++i;
    if (i >= size || !is_digit(text_[i]))
        return fail();
    bool overflow = false;
    value = 0;
    // A leading zero ends the integer part. In `012` the number stops after the 0, and the 1 is
    // refused where a comma, a bracket or the end is due.
    if (text_[i] == '0') {
        ++i;
    } else {
        while (i < size && is_digit(text_[i])) {
            auto digit = static_cast<std::uint64_t>(text_[i] - '0');
            // Tested before multiplying. After 1844674407370955161 a digit 5 still fits, giving
            // 2^64 - 1, while a 6 overflows. The wrapped value is not used as an integer once the
            // flag is set.
            if (value > (UINT64_MAX - digit) / 10)
                overflow = true;
            value = value * 10 + digit;
            ++i;
        }
    }
    bool integral = true;
    if (i < size && text_[i] == '.') {
        integral = false;
        ++i;
        if (i >= size || !is_digit(text_[i]))
            return fail();
        while (i < size && is_digit(text_[i]))
            ++i;
    }
    if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
        integral = false;
        ++i;
        if (i < size && (text_[i] == '+' || text_[i] == '-'))
            ++i;
        if (i >= size || !is_digit(text_[i]))
            return fail();
        while (i < size && is_digit(text_[i]))
            ++i;
    }
    is_unsigned = integral && !overflow && (!negative || value == 0);
    // Only a fraction, an exponent or an overflow can make the number too large for a double. A
    // negative integer such as -5 skips the conversion.
    if (!is_unsigned && (!integral || overflow) && !finite_as_double(text_.substr(pos_, i - pos_)))
        return fail();
    pos_ = i;
    return true;
}

bool JsonReader::read_unsigned(std::uint64_t& out)
{
    if (kind_here() != Kind::number)
        return false;
    bool is_unsigned = false;
    std::uint64_t value = 0;
    // A well-formed number of another sort, such as 1.5 or -3, is consumed and gives false without
    // setting failed_, so reading can go on after it. `out` is written only on success.
    if (!scan_number(is_unsigned, value) || !is_unsigned)
        return false;
    out = value;
    return true;
}

bool JsonReader::read_number(JsonNumber& out)
{
    if (kind_here() != Kind::number)
        return false;
    std::size_t const start = pos_;
    bool is_unsigned = false;
    std::uint64_t value = 0;
    if (!scan_number(is_unsigned, value))
        return false;
    out.is_unsigned = is_unsigned;
    out.whole = is_unsigned ? value : 0;
    if (is_unsigned) {
        // Above 2^53 this may round, while `whole` keeps the exact integer.
        out.value = static_cast<double>(value);
    } else {
        out.value = as_double(text_.substr(start, pos_ - start));
    }
    return true;
}

bool JsonReader::scan_literal(std::string_view word)
{
    // substr stops at the end of the text, so a cut-off word simply compares unequal.
    if (text_.substr(pos_, word.size()) != word)
        return fail();
    pos_ += word.size();
    return true;
}

bool JsonReader::read_bool(bool& out)
{
    if (kind_here() != Kind::boolean)
        return false;
    bool value = text_[pos_] == 't';
    if (!scan_literal(value ? "true" : "false"))
        return false;
    out = value;
    return true;
}

bool JsonReader::skip_value()
{
    // The skip ends when the depth is back at this level. For `[1,[]]` from depth 0 it goes to 1,
    // reads the 1, goes to 2 for the inner array, and closes back to 1 and then 0.
    std::size_t const base = depth_;
    for (;;) {
        bool ok = false;
        bool is_unsigned = false;
        std::uint64_t value = 0;
        switch (kind_here()) {
        case Kind::object:
            ok = open('{');
            break;
        case Kind::array:
            ok = open('[');
            break;
        case Kind::string:
            ok = scan_string<false>(nullptr);
            break;
        case Kind::number:
            ok = scan_number(is_unsigned, value);
            break;
        case Kind::boolean:
            ok = scan_literal(text_[pos_] == 't' ? "true" : "false");
            break;
        case Kind::null:
            ok = scan_literal("null");
            break;
        case Kind::invalid:
            return fail();
        }
        if (!ok)
            return fail();
        // Close what is finished until another value is due or the skipped value ends.
        for (;;) {
            if (depth_ == base)
                return true;
            // Keys go to scratch_, whose contents no one reads.
            bool more = closing_[depth_] == '}' ? next_member(scratch_) : next_element();
            if (failed_)
                return false;
            if (more)
                break;
        }
    }
}

bool JsonReader::at_end()
{
    if (failed_)
        return false;
    skip_whitespace();
    return depth_ == 0 && pos_ == text_.size();
}

bool json_well_formed(std::string_view text)
{
    JsonReader reader(text);
    // Empty text fails in skip_value, and `1 2` fails in at_end because the 2 is left over.
    return reader.skip_value() && reader.at_end();
}

}  // namespace sorvel
