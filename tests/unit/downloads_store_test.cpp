// downloads.json: read as strictly as the other stores, written in their
// pretty form, and never longer than the list keeps.

#include <gtest/gtest.h>

#include "core/stores.h"
#include "support/temp_dir.h"

namespace sorvel {
namespace {

using test::TempDir;

// Derives the address and the path from the name, so one argument is enough to tell records apart.
// The sizes are always 10 received of 20, and the error is empty unless given.
DownloadRecord record(std::string name, std::string state, std::uint64_t ts, std::string error = {})
{
    return DownloadRecord{
        "http://127.0.0.1/" + name, "/home/u/Descargas/" + name, name, std::move(state), 10, 20, std::move(error), ts};
}

TEST(DownloadsStore, RoundTripKeepsEveryFieldAndTheOrder)
{
    // The quotes in the second name end up in its address and path as well, so three fields need
    // escaping on the way out and back.
    std::vector<DownloadRecord> const list = {
        record("b.zip", "done", 20), record("a \"x\".pdf", "failed", 10, "sin red"), record("c.iso", "cancelled", 5)};
    TempDir dir;
    ASSERT_TRUE(save_downloads_in(dir.path(), list));
    EXPECT_EQ(load_downloads(dir.path()), list);
    // An empty list has no line breaks, unlike the indented form of a filled one.
    EXPECT_EQ(serialise_downloads({}), "[]");
    EXPECT_EQ(serialise_downloads({record("a", "done", 1)}),
              "[\n  {\n    \"url\": \"http://127.0.0.1/a\",\n    \"path\": \"/home/u/Descargas/a\",\n"
              "    \"name\": \"a\",\n    \"state\": \"done\",\n    \"received\": 10,\n    \"total\": 20,\n"
              "    \"error\": \"\",\n    \"ts\": 1\n  }\n]");
}

TEST(DownloadsStore, DamagedFilesGiveAnEmptyList)
{
    struct Case {
        char const* name;
        char const* content;
        // Every accepted text holds exactly one record. The minimal one shows that received, total
        // and error may be left out.
        bool accepted;
    } const cases[] = {
        {"minimal", R"([{"url":"u","path":"p","name":"n","state":"done","ts":1}])", true},
        {"unknown_key", R"([{"url":"u","path":"p","name":"n","state":"done","ts":1,"mime":"x"}])", true},
        {"unknown_state", R"([{"url":"u","path":"p","name":"n","state":"paused","ts":1}])", false},
        {"missing_path", R"([{"url":"u","name":"n","state":"done","ts":1}])", false},
        {"negative_size", R"([{"url":"u","path":"p","name":"n","state":"done","ts":1,"total":-1}])", false},
        {"duplicate_key", R"([{"url":"u","url":"v","path":"p","name":"n","state":"done","ts":1}])", false},
        {"object", R"({"url":"u"})", false},
        {"truncated", R"([{"url":"u","path":"p")", false},
        {"bom", "\xEF\xBB\xBF[]", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(DOWNLOADS_FILE, c.content);
        // The two readers report damage differently: load_downloads gives an empty list,
        // parse_downloads gives no value.
        EXPECT_EQ(load_downloads(dir.path()).size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(parse_downloads(c.content).has_value(), c.accepted);
    }
}

// A download that was running when the program ended can only have failed.
TEST(DownloadsStore, ARunningDownloadOfAnEarlierRunIsReadAsFailed)
{
    auto list = parse_downloads(R"([{"url":"u","path":"p","name":"n","state":"running","ts":1,"received":5}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().state, "failed");
    // The text has no error member, so the reader supplies the explanation itself.
    EXPECT_FALSE(list->front().error.empty());
}

TEST(DownloadsStore, KeepsTheHundredNewest)
{
    std::vector<DownloadRecord> list;
    // Twenty more than fit, newest first: f0 has time 1000, f1 has 999. The subtraction is
    // unsigned, so the limit has to stay below about 980 or the times would wrap around.
    for (std::uint64_t i = 0; i < STORED_DOWNLOADS_LIMIT + 20; ++i)
        list.push_back(record("f" + std::to_string(i), "done", 1000 - i));
    TempDir dir;
    ASSERT_TRUE(save_downloads_in(dir.path(), list));
    auto loaded = load_downloads(dir.path());
    ASSERT_EQ(loaded.size(), STORED_DOWNLOADS_LIMIT);
    EXPECT_EQ(loaded.front().name, "f0");
    // The cut falls on the end of the list, where the oldest twenty are.
    EXPECT_EQ(loaded.back().name, "f" + std::to_string(STORED_DOWNLOADS_LIMIT - 1));
}

}  // namespace
}  // namespace sorvel
