// A store rewritten by a process that is killed at any moment still reads as
// either its old or its new content.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/stores.h"
#include "support/temp_dir.h"

namespace sorvel {
namespace {

// The tag appears in each url and title, and the two histories also differ in length, so a mixture
// of both can't equal either.
std::vector<HistoryEntry> make_history(std::size_t count, std::string const& tag)
{
    std::vector<HistoryEntry> history;
    for (std::size_t i = 0; i < count; ++i)
        history.push_back({"https://example.com/" + tag + "/" + std::to_string(i), "Página " + tag, i});
    return history;
}

TEST(StoreKill, KilledWriterLeavesOldOrNewStore)
{
    test::TempDir dir;
    auto const old_history = make_history(300, "old");
    auto const new_history = make_history(500, "new");
    // Both texts are made before any fork, so the child spends its time in write_store.
    std::string const texts[] = {serialise_history(old_history), serialise_history(new_history)};

    // Kill moments spread over a few whole write cycles, whatever the disk's speed.
    auto start = std::chrono::steady_clock::now();
    // Alternating the texts makes each call a real write. The same bytes twice would be skipped
    // and make the average too short.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(write_store(dir.path(), HISTORY_FILE, texts[i % 2]));
    auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 4;
    // A write of 200 µs gives a window of 600 µs. One of 50 µs is raised to 300, and one of 10 ms
    // is cut to 20000, which bounds the 200 rounds.
    auto window = std::clamp(cycle * 3, std::chrono::microseconds(300), std::chrono::microseconds(20000));

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, window.count());
    int new_seen = 0;
    int temporary_left = 0;
    for (int iteration = 0; iteration < 200; ++iteration) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child can't return into the test framework and run the
            // rest of the tests a second time.
            for (std::size_t i = 0;; ++i)
                write_store(dir.path(), HISTORY_FILE, texts[i % 2]);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child's end before loading means that no write is still under way when
        // the store is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto loaded = load_history(dir.path());
        ASSERT_TRUE(loaded == old_history || loaded == new_history) << "iteration " << iteration
                                                                     << ": " << loaded.size() << " entries";
        new_seen += loaded == new_history;
        // A leftover temporary file is counted but is no failure. The store itself is what must be
        // whole.
        temporary_left += std::filesystem::exists(dir / "history.tmp");
    }
    RecordProperty("kill_window_us", static_cast<int>(window.count()));
    RecordProperty("new_content_seen", new_seen);
    RecordProperty("temporary_left_behind", temporary_left);
}

}  // namespace
}  // namespace sorvel
