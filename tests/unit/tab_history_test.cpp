// tab_history.json: the engine's history of each tab of the session, as base64.

#include "core/tab_history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/stores.h"
#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::TempDir;

TEST(TabHistory, Base64)
{
    struct Case {
        std::string bytes;
        char const* text;
    } const cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
    for (char const* bad : {"Zg=", "Zg", "Z===", "=Zg=", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm9v===="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(TabHistory, RoundTripInTheOtherStoresForm)
{
    std::string engine_bytes;
    for (int i = 0; i < 256; ++i)
        engine_bytes.push_back(static_cast<char>(i));
    std::vector<TabHistoryEntry> const entries = {
        {"https://a.test/", engine_bytes},
        {"https://b.test/\"ñ", ""},
    };
    auto text = serialise_tab_history(entries);
    EXPECT_TRUE(
        text.starts_with("{\n  \"tabs\": [\n    {\n      \"url\": \"https://a.test/\",\n      \"state\": \"AAEC"));
    EXPECT_EQ(parse_tab_history(text), entries);
    EXPECT_EQ(serialise_tab_history({}), "{\n  \"tabs\": []\n}");
    EXPECT_EQ(parse_tab_history(serialise_tab_history({})), std::vector<TabHistoryEntry>{});
}

TEST(TabHistory, StatesBeyondTheLimitsAreWrittenEmpty)
{
    std::string const big(TAB_HISTORY_STATE_LIMIT + 1, 'x');
    std::string const most(TAB_HISTORY_STATE_LIMIT, 'y');
    std::vector<TabHistoryEntry> entries = {{"https://a.test/", big}, {"https://b.test/", most}};
    auto parsed = parse_tab_history(serialise_tab_history(entries));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0].state, "");
    EXPECT_EQ((*parsed)[1].state, most);

    // Beyond the total, the later tabs lose theirs: the file is read again whole.
    std::vector<TabHistoryEntry> many(TAB_HISTORY_TOTAL_LIMIT / TAB_HISTORY_STATE_LIMIT + 2, {"https://c.test/", most});
    auto text = serialise_tab_history(many);
    EXPECT_LT(text.size(), STORE_SIZE_LIMIT);
    parsed = parse_tab_history(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->front().state, most);
    EXPECT_EQ(parsed->back().state, "");
}

TEST(TabHistory, RefusesAnyOtherText)
{
    char const* const cases[] = {
        "",
        "[]",
        "{}",
        R"({"tabs": {}})",
        R"({"tabs": [{"url": "https://a.test/"}]})",
        R"({"tabs": [{"state": ""}]})",
        R"({"tabs": [{"url": 1, "state": ""}]})",
        R"({"tabs": [{"url": "https://a.test/", "state": "Zg="}]})",
        R"({"tabs": [{"url": "https://a.test/", "state": "", "state": ""}]})",
        R"({"tabs": [], "tabs": []})",
        R"({"tabs": []} x)",
        R"({"tabs": [)",
    };
    for (char const* text : cases)
        EXPECT_EQ(parse_tab_history(text), std::nullopt) << text;
    // Members it does not know are passed over.
    EXPECT_EQ(parse_tab_history(R"({"v": 2, "tabs": [{"url": "u", "state": "Zg==", "x": [1]}]})"),
              (std::vector<TabHistoryEntry>{{"u", "f"}}));
}

TEST(TabHistory, ADamagedFileIsKeptAsideLikeTheOtherStores)
{
    take_store_notice();
    TempDir dir;
    dir.write(TAB_HISTORY_FILE, R"({"tabs": [{"url": "https://a.test/", "state": "no es base64"}]})");
    EXPECT_TRUE(load_tab_history(dir.path()).empty());
    auto damaged = damaged_stores();
    EXPECT_TRUE(std::any_of(damaged.begin(), damaged.end(),
                            [&](auto const& d) { return d.path == (dir / TAB_HISTORY_FILE).string(); }));
    EXPECT_TRUE(take_store_notice().has_value());

    TempDir missing;
    EXPECT_TRUE(load_tab_history(missing.path()).empty());
}

}  // namespace
}  // namespace sorvel
