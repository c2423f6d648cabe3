// The record tables drive the stores' reader and writer and the pages' writer;
// the command arguments are read with the same reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/commands.h"
#include "core/json_reader.h"
#include "core/record_fields.h"
#include "core/stores.h"

namespace sorvel {
namespace {

// Strings a writer gets wrong: quotes and backslashes, every kind of control,
// characters JavaScript treats as line ends, one beyond the BMP, nothing.
std::string const AWKWARD[] = {
    "comillas \" y \\ barra", "\n\r\t\b\f\x01\x1f", "\xE2\x80\xA8 y \xE2\x80\xA9", "\xF0\x9F\x98\x80 cara", "",
    "/* nada */ </script>",
};

// Gives every row of `fields` a value of its own, so a row that reads or
// writes another row's member shows up as a difference.
template <class Record, std::size_t N>
Record distinct_record(std::array<Field<Record>, N> const& fields, std::size_t seed)
{
    Record record;
    for (std::size_t i = 0; i < N; ++i) {
        auto const& f = fields[i];
        // The row number at the end keeps texts apart when the six awkward strings wrap round:
        // with seed 0, rows 0 and 6 share a string but end in 0 and 6. The empty string in row 4
        // becomes "4".
        std::string text = AWKWARD[(i + seed) % std::size(AWKWARD)] + std::to_string(i);
        switch (f.kind) {
        case FieldKind::string: record.*f.text = text; break;
        // Halving the row number gives rows 0 and 2 opposite values, true and false for seed 0.
        // Plain i % 2 would make them equal and hide a mix-up between them.
        case FieldKind::boolean: record.*f.flag = (seed + i / 2) % 2 == 0; break;
        // Odd seeds count down from the largest 64-bit value and even seeds up from zero, so a
        // reader or writer that goes through a signed or floating type loses digits and fails.
        case FieldKind::count: record.*f.number = seed % 2 ? std::numeric_limits<std::uint64_t>::max() - i : i; break;
        // The empty string in the middle checks that a list keeps its empty elements and their
        // places.
        case FieldKind::string_list: record.*f.list = {text, "", AWKWARD[seed % std::size(AWKWARD)]}; break;
        }
    }
    // The state gets one of two fixed words in place of the generated text. Even and odd seeds
    // take different ones, so both are written and read back.
    if constexpr (std::is_same_v<Record, DownloadRecord>)
        record.state = seed % 2 ? "done" : "cancelled";
    return record;
}

// Two rows that name one member would each see the other's value.
template <class Record, std::size_t N> void expect_rows_of_their_own(std::array<Field<Record>, N> const& fields)
{
    // If two rows pointed at one member, the later assignment in distinct_record would overwrite
    // the earlier one, and both rows would print the same value below.
    auto const record = distinct_record(fields, 0);
    std::string values[N];
    for (std::size_t i = 0; i < N; ++i)
        append_field_value(values[i], record, fields[i]);
    // Compares each pair once. Rows of different kinds and rows with an accepts check are passed
    // over. Booleans have just two values, so a table with three plain boolean rows would fail
    // here even if its rows were right.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = i + 1; k < N; ++k)
            if (fields[i].kind == fields[k].kind && fields[i].accepts == nullptr && fields[k].accepts == nullptr) {
                EXPECT_NE(values[i], values[k]) << fields[i].key << " and " << fields[k].key;
            }
}

TEST(RecordFields, EveryRecordReadsBackAsWritten)
{
    // The tables are checked first: a round trip alone would not notice two keys that read and
    // write the same member consistently.
    expect_rows_of_their_own(SETTINGS_FIELDS);
    expect_rows_of_their_own(SESSION_FIELDS);
    expect_rows_of_their_own(HISTORY_FIELDS);
    expect_rows_of_their_own(BOOKMARK_FIELDS);
    expect_rows_of_their_own(DOWNLOAD_FIELDS);
    // Running the seed over the length of AWKWARD takes each text row through each awkward string
    // once.
    for (std::size_t seed = 0; seed < std::size(AWKWARD); ++seed) {
        auto settings = distinct_record(SETTINGS_FIELDS, seed);
        EXPECT_EQ(parse_settings(serialise_settings(settings)), settings) << seed;
        auto session = distinct_record(SESSION_FIELDS, seed);
        EXPECT_EQ(parse_session(serialise_session(session)), session) << seed;
        // Neighbouring seeds make the two records differ, so a reader that repeats or swaps
        // entries is caught.
        std::vector<HistoryEntry> history = {distinct_record(HISTORY_FIELDS, seed),
                                             distinct_record(HISTORY_FIELDS, seed + 1)};
        EXPECT_EQ(parse_history(serialise_history(history)), history) << seed;
        std::vector<Bookmark> bookmarks = {distinct_record(BOOKMARK_FIELDS, seed),
                                           distinct_record(BOOKMARK_FIELDS, seed + 1)};
        EXPECT_EQ(parse_bookmarks(serialise_bookmarks(bookmarks)), bookmarks) << seed;
        std::vector<DownloadRecord> downloads = {distinct_record(DOWNLOAD_FIELDS, seed),
                                                 distinct_record(DOWNLOAD_FIELDS, seed + 1)};
        EXPECT_EQ(parse_downloads(serialise_downloads(downloads)), downloads) << seed;
    }
}

TEST(RecordFields, AnEmptyTabListIsWrittenOnItsLine)
{
    EXPECT_EQ(serialise_session(Session{{}, 0}), "{\n  \"tabs\": [],\n  \"active\": 0\n}");
}

// A page that leaves one row out, shows another differently and adds one of
// its own: the keys still come in ascending order, each once.
constexpr std::array<PageMember<DownloadRecord>, 3> SOME_PAGE{{
    {"path", nullptr},
    {"name", [](std::string& out, DownloadRecord const& d) { append_json_string(out, "«" + d.name + "»"); }},
    {"kind", [](std::string& out, DownloadRecord const&) { out += "1"; }},
}};

TEST(RecordFields, PagesGetTheRowsInKeyOrderWithTheirOwnMembersMergedIn)
{
    DownloadRecord d{"https://a/f", "/tmp/f", "f", "done", 5, 10, "", 7};
    std::string out;
    // The null "path" entry removes that row, "name" replaces the stored form, and "kind" has no
    // row of its own and lands between "error" and "name". The table's order differs from the key
    // order expected here.
    append_page_record<DOWNLOAD_FIELDS, SOME_PAGE>(out, d, d);
    EXPECT_EQ(out, R"({"error":"","kind":1,"name":"«f»","received":5,"state":"done","total":10,"ts":7,)"
                   R"("url":"https://a/f"})");
    Bookmark b{"t", "https://b/", "carpeta"};
    // append_page_record adds to the end of the string, so the first result has to go.
    out.clear();
    append_page_record<BOOKMARK_FIELDS, AS_STORED<Bookmark>>(out, b, b);
    EXPECT_EQ(out, R"({"folder":"carpeta","title":"t","url":"https://b/"})");
}

TEST(CommandArgs, EachGetterTakesOnlyItsOwnType)
{
    struct Case {
        char const* text;
        std::optional<std::string> value;  // string("v")
        std::optional<bool> flag;  // boolean("v")
        double number;  // number("v", -1)
        std::optional<TabId> id;
    };
    // Ids must be plain non-negative integers within 64 bits: -0 counts as 0, while -1, 1.0, "4"
    // and 18446744073709551616 give no id. number() does take fractions and exponents, so -3e2
    // reads as -300.
    Case const cases[] = {
        {R"({"v":"x","id":3})", "x", std::nullopt, -1, 3},
        {R"({"v":true,"id":0})", std::nullopt, true, -1, 0},
        {R"({"v":2.5,"id":-0})", std::nullopt, std::nullopt, 2.5, 0},
        {R"({"v":-3e2,"id":-1})", std::nullopt, std::nullopt, -300, std::nullopt},
        {R"({"v":null,"id":1.0})", std::nullopt, std::nullopt, -1, std::nullopt},
        {R"({"v":[1],"id":"4"})", std::nullopt, std::nullopt, -1, std::nullopt},
        {R"({"v":{"v":"x"},"id":18446744073709551616})", std::nullopt, std::nullopt, -1, std::nullopt},
        // A key given twice counts with its last value, as it always has.
        {R"({"v":"x","v":false,"id":1,"id":2})", std::nullopt, false, -1, 2},
    };
    for (auto const& c : cases) {
        auto args = CommandArgs::parse(c.text);
        ASSERT_TRUE(args) << c.text;
        EXPECT_EQ(args->string("v"), c.value) << c.text;
        EXPECT_EQ(args->boolean("v"), c.flag) << c.text;
        // The -1 is the caller's fallback, returned for a value of another type.
        EXPECT_EQ(args->number("v", -1), c.number) << c.text;
        EXPECT_EQ(args->id(), c.id) << c.text;
        EXPECT_EQ(args->string("absent"), std::nullopt);
    }
}

TEST(CommandArgs, OnlyOneWellFormedObjectIsACommand)
{
    // Covers empty text, values that aren't objects, a second object, a trailing comma, a missing
    // brace, a byte that is not UTF-8, a lone surrogate escape and a number with a leading zero.
    for (char const* text : {"", "[]", "\"go\"", R"({"cmd":"go"} {})", R"({"cmd":"go",})", R"({"cmd":"go")",
                             "{\"cmd\":\"\xff\"}", R"({"cmd":"\ud800"})", R"({"cmd":01})"})
        EXPECT_FALSE(CommandArgs::parse(text)) << text;
    EXPECT_TRUE(CommandArgs::parse(" {\"cmd\":\"go\"}\n"));
}

TEST(JsonReader, AskedDepthIsKeptUpToTheCapacity)
{
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Each bound is tried exactly and one level beyond, which catches an off-by-one in either
    // direction. The list runs from the smallest depth to the reader's capacity.
    for (std::size_t bound : {std::size_t{1}, JSON_MAX_DEPTH, std::size_t{201}, JSON_DEPTH_CAPACITY}) {
        auto const fits = nested(bound);
        JsonReader within(fits, bound);
        EXPECT_TRUE(within.skip_value() && within.at_end()) << bound;
        auto const deeper = nested(bound + 1);
        JsonReader beyond(deeper, bound);
        EXPECT_FALSE(beyond.skip_value()) << bound;
    }
    // Asking for twice the capacity doesn't raise it: one level past the capacity is still
    // refused.
    auto const past_capacity = nested(JSON_DEPTH_CAPACITY + 1);
    JsonReader capped(past_capacity, JSON_DEPTH_CAPACITY * 2);
    EXPECT_FALSE(capped.skip_value());
    EXPECT_FALSE(json_well_formed(nested(JSON_MAX_DEPTH + 1)));
}

}  // namespace
}  // namespace sorvel
