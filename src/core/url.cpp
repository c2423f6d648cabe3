/*
 * Turns address text into a Url record and back into text. The parser cleans the input, then runs
 * a state machine over its bytes; when a host is complete it goes to parse_host, which picks IPv6,
 * opaque, domain or IPv4 handling. Path segments are gathered in a list, so that dot segments can
 * remove earlier ones, and are joined after the machine has finished. A failure at any step comes
 * back as nullopt with no partial record. The host and display helpers build on that parse, while
 * the form encoder stands apart from it.
 */
#include "core/url.h"

#include "core/utf8.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The state machine below follows the WHATWG URL Standard's basic URL parser step by step,
// on UTF-8 bytes rather than code points. That is equivalent here: every decision the
// parser makes is about ASCII, and every percent-encode set covers all non-ASCII code
// points, so encoding a code point is encoding each of its bytes. Input that is not valid
// UTF-8 is first repaired with U+FFFD, as decoding it to code points would.

namespace sorvel {
namespace {

constexpr char32_t REPLACEMENT = REPLACEMENT_CHARACTER;

// decode_utf8 moves i forward and yields U+FFFD for malformed bytes, but also for a correctly
// encoded U+FFFD. Comparing the consumed bytes with EF BF BD tells the two apart, so text that
// really contains that character is still valid.
bool is_valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        auto const start = i;
        if (decode_utf8(s, i) == REPLACEMENT && s.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::string repair_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        append_utf8(out, decode_utf8(s, i));
    return out;
}

// These helpers know ASCII alone and do not depend on the locale, unlike the <cctype> functions.
// Bytes of a multi-byte character therefore never count as letters, and to_lower leaves them as
// they are.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked is_hex first; other characters give a meaningless number. 'F' is
// lowered to 'f', which gives 5 + 10 = 15.
int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    return to_lower(c) - 'a' + 10;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i]))
            return false;
    return true;
}

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The first test covers controls, DEL and all non-ASCII bytes for every set, so "é" becomes
// "%C3%A9". '%' is in none of the sets, which lets existing escapes through: "%20" does not turn
// into "%2520".
bool in_encode_set(unsigned char b, EncodeSet set)
{
    if (b < 0x20 || b > 0x7E)
        return true;
    auto const c = static_cast<char>(b);
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    // Listed in full rather than built on Fragment, because the backtick is encoded in a fragment
    // but not in a query. Path adds the backtick again for itself.
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return in_encode_set(b, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return in_encode_set(b, EncodeSet::Query) || c == '?' || c == '^' || c == '`' ||
               c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return in_encode_set(b, EncodeSet::Path) || c == '/' || c == ':' || c == ';' ||
               c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void percent_encode(std::string& out, char c, EncodeSet set)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Unsigned, so that b >> 4 is an index from 0 to 15 even where char is signed.
    auto const b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    } else {
        out += c;
    }
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A '%' without two hex digits after
// it is copied as it stands, and the i + 2 bound keeps the look-ahead inside the text.
std::string percent_decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Applied after percent-decoding and IDNA mapping, so a '%' found here is a literal one and not
// the start of an escape.
bool is_forbidden_domain_code_point(char c)
{
    auto const b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "ftp")
        return 21;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

// "file" is named separately because it is special without having a default port; the other
// special schemes are exactly those default_port knows.
bool is_special(std::string_view scheme)
{
    return scheme == "file" || default_port(scheme).has_value();
}

// --- IPv4 -----------------------------------------------------------------------------

// Values are capped just above 2^32: anything that large fails the range checks anyway.
constexpr std::uint64_t IPV4_CAP = std::uint64_t{1} << 40;

// Reads decimal, octal after a leading "0", or hex after "0x". A lone "0" is decimal, "0x" with no
// digits is 0, and "08" fails because 8 is no octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // Capping inside the loop bounds the next step at 2^40 * 16 + 15, so 64 bits cannot wrap
        // however long the digits run.
        if (value > IPV4_CAP)
            value = IPV4_CAP;
    }
    return value;
}

// Yields one part more than there are dots, so the result is never empty and callers may use
// back() directly. The parts are views into s and must not outlive its text.
std::vector<std::string_view> split_on_dots(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto const dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        s.remove_prefix(dot + 1);
    }
}

// Decides whether a host has to be an IPv4 address, ignoring one trailing dot. The plain digit
// test comes first so that a last part like "08", which is no valid octal number, still counts:
// such a host is then rejected by parse_ipv4 instead of passing as a domain.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, with one trailing dot allowed. An empty part in the middle fails in
// parse_ipv4_number.
std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const n = parse_ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last number fills all the bytes the others leave. With two parts the limit is 1 << 24,
    // so "127.1" passes and becomes 127.0.0.1. The cap of four parts above keeps this shift at 8
    // or more.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    // Leading numbers take the top bytes in order: index 0 is shifted by 24, index 1 by 16, index
    // 2 by 8.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));

    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// --- IPv6 -----------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view input)
{
    // Pieces are filled from the left, and compress holds the index just after the one that "::"
    // occupies. The zeros start in place, so expanding "::" later means moving pieces and not
    // writing zeros.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto const end = input.size();

    // A leading colon is valid only as part of "::", whose two characters are consumed together
    // here.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < end) {
        if (piece == 8)
            return std::nullopt;
        // The colon after a piece was already consumed, so another one here completes "::". A
        // second "::" would be ambiguous and fails.
        if (input[p] == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < end && is_hex(input[p])) {
            value = value * 16 + hex_value(input[p]);
            ++p;
            ++length;
        }
        // The digits just read as hex were the first decimal number of an embedded IPv4 tail. They
        // are read again from their start, and the tail needs two free pieces, hence the limit of
        // 6.
        if (p < end && input[p] == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (p < end) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= end || !is_digit(input[p]))
                    return std::nullopt;
                while (p < end && is_digit(input[p])) {
                    unsigned const n = input[p] - '0';
                    if (!v4)
                        v4 = n;
                    else if (*v4 == 0)
                        return std::nullopt;
                    else
                        v4 = *v4 * 10 + n;
                    if (*v4 > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two numbers share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
                // The piece index moves on after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            // Leaves the outer loop, since the IPv4 tail has run to the end of the input and
            // already stored its pieces; the assignment below must not run for it.
            break;
        } else if (p < end && input[p] == ':') {
            ++p;
            // A single colon at the end, as in "1:", is an error. In "1::" the second colon is
            // still to come, so it passes.
            if (p >= end)
                return std::nullopt;
        } else if (p < end) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces read after "::" to the right end. For "::1", compress is 1 and piece is 2,
    // so one swap exchanges address[1] with address[7] and leaves seven zeros before the 1.
    if (compress) {
        auto swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> run_start;
    // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison
    // below keeps the earlier of two equal runs.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        auto j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (run_start && i == *run_start) {
            // A piece before the run has already written its own colon, so one more completes
            // "::". A run at the start has to write both.
            out += i == 0 ? "::" : ":";
            // The loop's own increment supplies the last step past the run.
            i += run_length - 1;
            continue;
        }
        auto const v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            auto const digit = (v >> shift) & 0xF;
            // Skips leading zeros but writes the last digit regardless, so 0x00A0 prints as "a0"
            // and 0 as "0".
            if (digit || started || shift == 0) {
                out += HEX[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// --- Domains --------------------------------------------------------------------------

UIDNA const* uts46()
{
    // Opened on first use and kept for the life of the process; C++ makes this initialisation
    // thread-safe. If opening fails, the null pointer is kept as well and there is no second try,
    // so callers must test for it.
    static UIDNA const* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* handle = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return U_SUCCESS(status) ? handle : nullptr;
    }();
    return idna;
}

// The short path checks nothing about the characters; parse_host does that on the result. Labels
// starting with "xn--" take the ICU path, so that their punycode is validated. If ICU cannot be
// opened, plain ASCII names still work and the others fail.
std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    // The common case, plain ASCII with no punycode label, needs only lower-casing.
    bool simple = true;
    for (char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80)
            simple = false;
    if (simple)
        for (auto label : split_on_dots(domain))
            if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"))
                simple = false;
    if (simple) {
        std::string out(domain);
        for (auto& c : out)
            c = to_lower(c);
        return out;
    }

    auto const* idna = uts46();
    if (!idna)
        return std::nullopt;
    std::u16string wide;
    for (std::size_t i = 0; i < domain.size();) {
        auto const cp = decode_utf8(domain, i);
        // UTF-16 needs a surrogate pair above U+FFFF. For U+1F600 the remainder is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    std::u16string result(wide.size() * 4 + 64, u'\0');
    // The buffer size is a guess. On overflow ICU returns the length it needs, so the second
    // attempt runs with that size, and a further overflow ends in nullopt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto const length = uidna_nameToASCII(
            idna, reinterpret_cast<UChar const*>(wide.data()), static_cast<int32_t>(wide.size()),
            reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()), &info,
            &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        // CheckHyphens and VerifyDnsLength are off in the URL Standard; ICU reports those
        // checks regardless, so their errors are dropped here.
        constexpr std::uint32_t ignored =
            UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // Problems with the name itself are reported in info.errors and not in status, so both
        // have to be checked.
        if (info.errors & ~ignored)
            return std::nullopt;
        std::string out;
        for (int32_t i = 0; i < length; ++i) {
            // Narrowing to char keeps the value only below 0x80, so anything higher is refused.
            if (result[i] >= 0x80)
                return std::nullopt;
            out += static_cast<char>(result[i]);
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> parse_opaque_host(std::string_view input)
{
    std::string out;
    for (char c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
        percent_encode(out, c, EncodeSet::C0Control);
    }
    return out;
}

// An opening bracket commits the input to IPv6, for opaque hosts too. For domains the order
// matters: escapes are decoded first, so the later checks see what they stand for, and "a%2Fb"
// fails on its '/'.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque)
        return parse_opaque_host(input);
    auto const ascii = domain_to_ascii(percent_decode(input));
    // The mapping can remove characters, so a host that was not empty may be empty now. A soft
    // hyphen alone ends up this way.
    if (!ascii || ascii->empty())
        return std::nullopt;
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(c))
            return std::nullopt;
    // Tested on the mapped name, so full-width digits that IDNA turns into ASCII digits also
    // count. If parse_ipv4 refuses the host, there is no falling back to a domain.
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

// --- The basic URL parser ---------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The path buffer is never percent-decoded, so the escaped spellings of a dot have to be
// recognised here and in is_double_dot.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s)
{
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The machine reads one byte per turn. A state that finds a byte meant for the next state steps i
// back, and the loop's increment then delivers the same byte again. There are no relative states,
// because a URL without a scheme is refused.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The path lives in one of two places: an opaque path is written straight into url.path and leaves
// segments empty, while other paths stay in segments until parse_url joins them.
struct Parsed {
    Url url;
    bool opaque_path = false;
    std::vector<std::string> segments;
};

void shorten_path(Parsed& p)
{
    if (p.url.scheme == "file" && p.segments.size() == 1 &&
        is_normalized_windows_drive_letter(p.segments[0]))
        return;
    if (!p.segments.empty())
        p.segments.pop_back();
}

std::optional<Parsed> basic_parse(std::string_view raw)
{
    // Owns the bytes that trimmed points into, so it has to live as long as that view is used.
    auto const repaired = is_valid_utf8(raw) ? std::string(raw) : repair_utf8(raw);
    std::string_view trimmed = repaired;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20)
        trimmed.remove_suffix(1);
    std::string input;
    input.reserve(trimmed.size());
    // Tabs and line breaks are dropped everywhere, not just at the ends: "ht\ntp:" reads as
    // "http:".
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;

    Parsed p;
    Url& url = p.url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;
    unsigned port_value = 0;
    auto const n = static_cast<std::ptrdiff_t>(input.size());
    auto remaining_starts_with = [&](std::ptrdiff_t i, std::string_view prefix) {
        // Looks at what follows position i. The min keeps the start within the string at the end
        // of input, where substr would otherwise throw.
        return std::string_view(input).substr(static_cast<std::size_t>(std::min(i + 1, n)))
            .starts_with(prefix);
    };

    // Runs one turn past the last byte so that the states can finish their buffers. The index is
    // signed because several states step it back.
    for (std::ptrdiff_t i = 0; i <= n; ++i) {
        bool const eof = i == n;
        // At the end c is '\0', which could equally be a byte of the input, so the states test eof
        // and not the character.
        char const c = eof ? '\0' : input[static_cast<std::size_t>(i)];
        switch (state) {
        case State::SchemeStart:
            if (!eof && is_alpha(c)) {
                buffer += to_lower(c);
                state = State::Scheme;
            } else {
                return std::nullopt;  // no scheme, and there is no base URL to fall back on
            }
            break;

        case State::Scheme:
            if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                buffer += to_lower(c);
            } else if (!eof && c == ':') {
                url.scheme = std::move(buffer);
                // Moving from a string leaves its content unspecified, so it is cleared before
                // being used again.
                buffer.clear();
                special = is_special(url.scheme);
                if (url.scheme == "file") {
                    state = State::File;
                } else if (special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(i, "/")) {
                    state = State::PathOrAuthority;
                    ++i;
                } else {
                    p.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                return std::nullopt;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            // Missing slashes are tolerated: in "http:example.com" the step back lets the next
            // state read the 'e' again and go on to the authority.
            if (!eof && c == '/' && remaining_starts_with(i, "/"))
                ++i;
            else
                --i;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (eof || (c != '/' && c != '\\')) {
                state = State::Authority;
                --i;
            }
            break;

        case State::PathOrAuthority:
            if (!eof && c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --i;
            }
            break;

        case State::Authority:
            if (!eof && c == '@') {
                // Another '@' shows that the previous one belonged to the credentials, so it is
                // put back in escaped form. In "a@b@c" the user name becomes "a%40b" and the host
                // is "c".
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    // The first colon separates name and password. Later ones belong to the
                    // password and are encoded as "%3A"; the flag outlives this '@' so that
                    // further text is added to the same field.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? url.password : url.username, b,
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // Credentials with nothing after the '@' are an error.
                if (at_sign_seen && buffer.empty())
                    return std::nullopt;
                i -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += c;
            }
            break;

        case State::Host:
            // Colons within brackets are part of an IPv6 address, so inside_brackets keeps them
            // from starting a port.
            if (!eof && c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return std::nullopt;
                auto host = parse_host(buffer, !special);
                if (!host)
                    return std::nullopt;
                url.host = std::move(*host);
                url.has_host = true;
                buffer.clear();
                state = State::Port;
            } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // Lets PathStart see the delimiter. At the end of input this gives the next state
                // its own end-of-input turn.
                --i;
                if (special && buffer.empty())
                    return std::nullopt;
                auto host = parse_host(buffer, !special);
                if (!host)
                    return std::nullopt;
                url.host = std::move(*host);
                url.has_host = true;
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += c;
            }
            break;

        case State::Port:
            if (!eof && is_digit(c)) {
                buffer += c;
                port_value = port_value * 10 + static_cast<unsigned>(c - '0');
                // Checked after each digit, so port_value cannot overflow, and leading zeros do no
                // harm: "00080" is 80.
                if (port_value > 65535)
                    return std::nullopt;
            } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!buffer.empty()) {
                    auto const port = static_cast<std::uint16_t>(port_value);
                    if (default_port(url.scheme) == port)
                        url.port.reset();
                    else
                        url.port = port;
                    buffer.clear();
                }
                state = State::PathStart;
                --i;
            } else {
                return std::nullopt;
            }
            break;

        case State::File:
            url.host.clear();
            url.has_host = true;
            if (!eof && (c == '/' || c == '\\')) {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --i;
            }
            break;

        case State::FileSlash:
            if (!eof && (c == '/' || c == '\\')) {
                state = State::FileHost;
            } else {
                state = State::Path;
                --i;
            }
            break;

        case State::FileHost:
            if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --i;
                if (is_windows_drive_letter(buffer)) {
                    // A drive letter where the host would be: "file://C:/x" keeps it in
                    // the path, and the buffer carries it there.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host.clear();
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host)
                        return std::nullopt;
                    url.host = *host == "localhost" ? std::string() : std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += c;
            }
            break;

        case State::PathStart:
            if (special) {
                state = State::Path;
                if (eof || (c != '/' && c != '\\'))
                    --i;
            } else if (!eof && c == '?') {
                url.query.emplace();
                state = State::Query;
            } else if (!eof && c == '#') {
                url.fragment.emplace();
                state = State::Fragment;
            } else if (!eof) {
                state = State::Path;
                if (c != '/')
                    --i;
            }
            break;

        case State::Path: {
            bool const slash = !eof && (c == '/' || (special && c == '\\'));
            if (eof || slash || c == '?' || c == '#') {
                // A ".." that ends the path leaves an empty segment behind, so the result still
                // ends in a slash: "/a/b/.." becomes "/a/". A final "." does likewise, while one
                // followed by a slash adds nothing.
                if (is_double_dot(buffer)) {
                    shorten_path(p);
                    if (!slash)
                        p.segments.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    p.segments.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // Applies to the first segment of a file URL alone, turning "C|" into "C:",
                    // the form shorten_path recognises.
                    if (url.scheme == "file" && p.segments.empty() &&
                        is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    p.segments.push_back(std::move(buffer));
                }
                buffer.clear();
                if (!eof && c == '?') {
                    // An engaged but empty query records that a '?' was present; href writes it
                    // back.
                    url.query.emplace();
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                }
            } else {
                percent_encode(buffer, c, EncodeSet::Path);
            }
            break;
        }

        case State::OpaquePath:
            if (!eof && c == '?') {
                url.query.emplace();
                state = State::Query;
            } else if (!eof && c == '#') {
                url.fragment.emplace();
                state = State::Fragment;
            } else if (!eof) {
                // Opaque paths encode just controls and non-ASCII bytes, so the space in "mailto:a
                // b" remains. Dot segments are not resolved here.
                percent_encode(url.path, c, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (eof || c == '#') {
                // Special schemes also encode the apostrophe, as "%27".
                auto const set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
                for (char b : buffer)
                    percent_encode(*url.query, b, set);
                buffer.clear();
                if (!eof) {
                    url.fragment.emplace();
                    state = State::Fragment;
                }
            } else {
                buffer += c;
            }
            break;

        case State::Fragment:
            // Further '#' characters are kept unescaped, since the Fragment set does not contain
            // them.
            if (!eof)
                percent_encode(*url.fragment, c, EncodeSet::Fragment);
            break;
        }
    }
    return p;
}

}  // namespace

// Joins parts that are already encoded and adds no encoding of its own, so values placed in the
// fields by hand must be encoded beforehand. Without a host, the credentials and the port are not
// written.
std::string Url::href() const
{
    std::string out = scheme + ":";
    if (has_host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        // Without it, the first empty segment would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// The longest input the parser reads: 2 MiB, as the engine's own URL limit. Longer text is not a
// URL here (parse_url fails, host_key is empty), so a hostile page or store cannot make the
// parser, the UTF-8 repair (which may triple the text) or the IDNA step work on more than that.
constexpr std::size_t MAX_URL_LENGTH = std::size_t{2} * 1024 * 1024;

std::optional<Url> parse_url(std::string_view input)
{
    // Tested before basic_parse makes its first copy of the input.
    if (input.size() > MAX_URL_LENGTH)
        return std::nullopt;
    auto parsed = basic_parse(input);
    if (!parsed)
        return std::nullopt;
    // Puts a slash before each segment: "a" and an empty one give "/a/", and no segments give an
    // empty path. An opaque path is already in url.path.
    if (!parsed->opaque_path)
        for (auto const& segment : parsed->segments)
            parsed->url.path += "/" + segment;
    // A member of a local is not moved implicitly on return, so the move is spelled out to avoid
    // copying the strings.
    return std::move(parsed->url);
}

std::string host_key(std::string_view address)
{
    auto const url = parse_url(address);
    return url ? url->host : std::string();
}

std::string display_address(std::string_view address)
{
    auto url = parse_url(address);
    if (!url || (url->username.empty() && url->password.empty()))
        return std::string(address);
    url->username.clear();
    url->password.clear();
    return url->href();
}

// Since a space becomes '+', a literal plus has to be escaped: "a b+c" gives "a+b%2Bc". Other
// bytes outside the short list are escaped one by one, so a UTF-8 character yields several
// escapes.
std::string form_urlencode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the worst case, so the string does not have to grow again.
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto const b = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

}  // namespace sorvel
