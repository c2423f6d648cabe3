/*
 * Moves store writes off the calling thread. Saved bytes are staged, a commit merges them into the
 * queue, and the writer thread takes entries from the front, writes them and reports the results.
 * Both queues and the two flags are shared under m_mutex, which is released during the disk write
 * and the report callback.
 */
#include "core/store_writer.h"

#include <utility>

#include "core/stores.h"

namespace sorvel {

StoreWriter::StoreWriter(Report report)
    : m_report(std::move(report))
    , m_thread([this] { run(); })
{
}

StoreWriter::~StoreWriter()
{
    commit();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    m_thread.join();
}

void StoreWriter::put(std::deque<Pending>& queue, Pending pending)
{
    // A match is overwritten where it stands: with A, B queued, a new A gives new A, B, keeping
    // its earlier turn.
    for (auto& queued : queue)
        if (queued.file_name == pending.file_name && queued.dir == pending.dir) {
            queued.store = pending.store;
            queued.text = std::move(pending.text);
            return;
        }
    queue.push_back(std::move(pending));
}

void StoreWriter::save(StoreId store, std::filesystem::path dir, std::string file_name, std::string text)
{
    std::lock_guard lock(m_mutex);
    put(m_staged, {store, std::move(dir), std::move(file_name), std::move(text)});
}

void StoreWriter::commit()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_staged.empty())
            return;
        for (auto& pending : m_staged)
            put(m_queue, std::move(pending));
        m_staged.clear();
    }
    m_work.notify_one();
}

void StoreWriter::flush()
{
    commit();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

bool StoreWriter::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_busy;
}

void StoreWriter::run()
{
    std::vector<StoreReport> reports;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // An empty queue here means m_stopping ended the wait; entries still queued at shutdown
        // are written first.
        if (m_queue.empty())
            return;
        Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        reports.push_back({pending.store, write_store(pending.dir, pending.file_name, pending.text)});
        lock.lock();
        // Saves that keep coming never hold the results back for long.
        if (m_queue.empty() || reports.size() >= 2 * STORE_COUNT) {
            lock.unlock();
            if (m_report)
                m_report(std::exchange(reports, {}));
            lock.lock();
        }
        // Cleared only after the report, so flush cannot return before the results are delivered;
        // calling flush from inside the report would wait forever.
        m_busy = false;
        if (m_queue.empty())
            m_done.notify_all();
    }
}

}  // namespace sorvel
