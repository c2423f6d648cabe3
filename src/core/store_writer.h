#pragma once
// One thread that writes the stores, so that no fsync of a slow disk holds up
// the event loop. The loop serialises and hands over the bytes; the writer
// writes each store in the order handed over, through write_store. While a
// write is in flight, only the newest bytes of each store wait: a later save
// of a store that is still queued replaces the queued bytes.
//
// The saves of one loop event are staged and committed together, and the
// writer reports once it has nothing left to write: the results of one event's
// saves come back in one report, to be told in one toast.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store_write.h"

namespace sorvel {

class StoreWriter {
public:
    // Called on the writer's thread with the results of the writes done since
    // its last call, oldest first, whenever the queue has run empty.
    using Report = std::function<void(std::vector<StoreReport>)>;

    explicit StoreWriter(Report report);
    // Writes what is still queued before the thread ends: nothing handed over
    // is lost on a normal exit.
    ~StoreWriter();
    StoreWriter(StoreWriter const&) = delete;
    StoreWriter& operator=(StoreWriter const&) = delete;

    // Staged until commit(); a store staged twice keeps its newest bytes.
    void save(StoreId store, std::filesystem::path dir, std::string file_name, std::string text);
    // Hands what is staged to the writer's thread.
    void commit();
    // Commits, then returns once everything has been written and reported.
    void flush();
    bool idle() const;

private:
    struct Pending {
        StoreId store;
        std::filesystem::path dir;
        std::string file_name;
        std::string text;
    };
    void run();
    static void put(std::deque<Pending>& queue, Pending pending);

    Report m_report;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Pending> m_staged;
    std::deque<Pending> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace sorvel
