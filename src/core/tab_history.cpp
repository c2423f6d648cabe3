/*
 * Converts tab entries to JSON text and back, carrying the raw state bytes as base64 so that they
 * fit in a JSON string. Reading is all or nothing: one JsonReader is passed down to the entry
 * helper, and the first mismatch makes the whole parse return nullopt. Writing goes through the
 * entries in order with a running byte total, and blanks a state that does not fit while keeping
 * its entry. Both directions use the same digit alphabet, from which the reverse table is built at
 * compile time.
 */
#include "core/tab_history.h"

#include <array>
#include <cstdint>

#include "core/json_reader.h"
#include "core/json_text.h"

namespace sorvel {

namespace {

constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts DIGITS: 'A' gives 0 and '/' gives 63. The -1 fill marks bytes outside the alphabet, '='
// included, so the element type must stay signed.
constexpr std::array<std::int8_t, 256> decoding_table()
{
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(DIGITS[i])] = static_cast<std::int8_t>(i);
    return table;
}

// Needs both members, in either order. On failure the entry may be half filled, so the caller has
// to discard it.
bool read_entry(JsonReader& reader, TabHistoryEntry& entry)
{
    if (!reader.begin_object())
        return false;
    bool has_url = false, has_state = false;
    std::string key;
    while (reader.next_member(key)) {
        if (key == "url" && !has_url) {
            if (!reader.read_string(entry.url))
                return false;
            has_url = true;
        } else if (key == "state" && !has_state) {
            std::string text;
            if (!reader.read_string(text))
                return false;
            auto bytes = base64_decode(text);
            if (!bytes)
                return false;
            entry.state = std::move(*bytes);
            // A repeated "url" or "state" misses the branches above because its flag is set, and
            // fails here instead of overwriting the first value.
            has_state = true;
        } else if (key == "url" || key == "state" || !reader.skip_value()) {
            return false;
        }
    }
    return !reader.failed() && has_url && has_state;
}

}  // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes make (4 + 2) / 3 = 2 groups, so 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The unsigned char cast prevents sign extension, which would let a byte such as 0xFF
        // spill over the other bits of n. A lone byte 0x4D gives n = 0x4D0000, digits 19 and 16,
        // hence "TQ==".
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(DIGITS[(n >> 18) & 63]);
        out.push_back(DIGITS[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? DIGITS[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? DIGITS[n & 63] : '=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    static constexpr auto TABLE = decoding_table();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool const last = i + 4 == text.size();
        // Padding is counted in the last group alone. An '=' elsewhere, as in "AB=C", goes to the
        // table, finds -1 and fails.
        int const padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padded places shift in zero bits, so the real bytes stay at the positions read
            // below.
            if (k >= 4 - static_cast<std::size_t>(padding)) {
                n <<= 6;
                continue;
            }
            auto const value = TABLE[static_cast<unsigned char>(text[i + k])];
            if (value < 0)
                return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (padding < 2)
            out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

std::optional<std::vector<TabHistoryEntry>> parse_tab_history(std::string_view text)
{
    JsonReader reader(text);
    if (!reader.begin_object())
        return std::nullopt;
    std::optional<std::vector<TabHistoryEntry>> entries;
    std::string key;
    while (reader.next_member(key)) {
        // The optional tells a missing "tabs" from an empty array, and makes a second "tabs" fail.
        if (key == "tabs" && !entries) {
            entries.emplace();
            if (!reader.begin_array())
                return std::nullopt;
            while (reader.next_element())
                if (!read_entry(reader, entries->emplace_back()))
                    return std::nullopt;
        } else if (key == "tabs" || !reader.skip_value()) {
            return std::nullopt;
        }
    }
    if (reader.failed() || !reader.at_end() || !entries)
        return std::nullopt;
    return entries;
}

std::string serialise_tab_history(std::vector<TabHistoryEntry> const& entries)
{
    std::string out = "{\n  \"tabs\": [";
    std::size_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        // Checking the single state first also keeps the sum from overflowing. The total grows by
        // kept states alone, so a small state can still fit after a larger one was dropped. 32
        // states of 1 MiB fill it exactly.
        bool const kept =
            entry.state.size() <= TAB_HISTORY_STATE_LIMIT && total + entry.state.size() <= TAB_HISTORY_TOTAL_LIMIT;
        if (kept)
            total += entry.state.size();
        out.append(i == 0 ? "\n    {\n      \"url\": " : ",\n    {\n      \"url\": ");
        append_json_string(out, entry.url);
        out.append(",\n      \"state\": \"");
        if (kept)
            out.append(base64_encode(entry.state));
        out.append("\"\n    }");
    }
    out.append(entries.empty() ? "]\n}" : "\n  ]\n}");
    return out;
}

}  // namespace sorvel
