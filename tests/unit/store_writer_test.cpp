// The writer thread: saves reach the disk in order, a store waiting behind a
// write in flight keeps only its newest bytes, and results come back in one
// report per run of the queue.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/store_writer.h"
#include "core/stores.h"
#include "support/temp_dir.h"

namespace sorvel {
namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<std::vector<StoreReport>> batches;

    StoreWriter::Report sink()
    {
        return [this](std::vector<StoreReport> reports) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(reports));
        };
    }
};

TEST(StoreWriter, AStoreQueuedBehindAWriteInFlightKeepsOnlyItsNewestBytes)
{
    test::TempDir dir;
    std::promise<void> in_flight;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::vector<StoreReport>> batches;
    bool first = true;
    StoreWriter writer([&](std::vector<StoreReport> reports) {
        batches.push_back(std::move(reports));
        if (std::exchange(first, false)) {
            in_flight.set_value();
            released.wait();
        }
    });

    writer.save(StoreId::settings, dir.path(), SETTINGS_FILE, "ajustes");
    writer.commit();
    in_flight.get_future().wait();  // the writer is busy until released
    for (auto const* text : {"uno", "dos", "tres"}) {
        writer.save(StoreId::history, dir.path(), HISTORY_FILE, text);
        writer.commit();
    }
    release.set_value();
    writer.flush();

    EXPECT_EQ(dir.read(SETTINGS_FILE), "ajustes");
    EXPECT_EQ(dir.read(HISTORY_FILE), "tres");
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), 1u);  // one write of the history, not three
    EXPECT_EQ(batches[1][0].store, StoreId::history);
    EXPECT_TRUE(batches[1][0].write.ok);
}

TEST(StoreWriter, TheSavesOfOneCommitComeBackInOneReportWithTheirFailures)
{
    test::TempDir dir;
    auto const missing = dir.path() / "no-existe";
    Recorder recorder;
    StoreWriter writer(recorder.sink());
    writer.save(StoreId::session, missing, SESSION_FILE, "{}");
    writer.save(StoreId::bookmarks, dir.path(), BOOKMARKS_FILE, "[]");
    writer.save(StoreId::session, missing, SESSION_FILE, "{ }");  // staged twice: written once
    EXPECT_TRUE(writer.idle());  // nothing moves before the commit
    writer.flush();

    ASSERT_EQ(recorder.batches.size(), 1u);
    auto const& reports = recorder.batches[0];
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].store, StoreId::session);
    EXPECT_FALSE(reports[0].write.ok);
    EXPECT_FALSE(reports[0].write.error.empty());
    EXPECT_EQ(reports[1].store, StoreId::bookmarks);
    EXPECT_TRUE(reports[1].write.ok);
    EXPECT_EQ(dir.read(BOOKMARKS_FILE), "[]");
}

TEST(StoreWriter, EndingWritesEverythingHandedOver)
{
    test::TempDir dir;
    std::string const history = serialise_history({{"https://a.test/", "A", 1}});
    std::string const bookmarks = serialise_bookmarks({{"B", "https://b.test/", ""}});
    {
        StoreWriter writer({});
        writer.save(StoreId::history, dir.path(), HISTORY_FILE, history);
        writer.commit();
        writer.save(StoreId::bookmarks, dir.path(), BOOKMARKS_FILE, bookmarks);  // staged only
    }
    EXPECT_EQ(dir.read(HISTORY_FILE), history);
    EXPECT_EQ(dir.read(BOOKMARKS_FILE), bookmarks);
}

}  // namespace
}  // namespace sorvel
