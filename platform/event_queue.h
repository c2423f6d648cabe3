#pragma once
// The event-loop proxy: a thread-safe FIFO that any thread may post to and
// that the loop thread drains in posting order. A post after the loop has
// ended is dropped.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sorvel::platform {

template<class Event>
class EventQueue {
public:
    explicit EventQueue(std::function<void()> waker = {}) : m_waker(std::move(waker)) { }

    void set_waker(std::function<void()> waker)
    {
        std::lock_guard lock(m_mutex);
        m_waker = std::move(waker);
    }

    // Returns false when the loop has ended and the event was dropped.
    bool post(Event event)
    {
        std::function<void()> wake;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            m_events.push_back(std::move(event));
            wake = m_waker;
        }
        if (wake)
            wake();
        return true;
    }

    std::optional<Event> pop()
    {
        std::lock_guard lock(m_mutex);
        if (m_events.empty())
            return std::nullopt;
        Event event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

    // The first event that `match` accepts, wherever it stands in the queue.
    template<class Match>
    std::optional<Event> take_first(Match match)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (match(*it)) {
                Event event = std::move(*it);
                m_events.erase(it);
                return event;
            }
        }
        return std::nullopt;
    }

    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.empty();
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_events.clear();
        m_waker = {};
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Event> m_events;
    std::function<void()> m_waker;
    bool m_closed = false;
};

template<class Event>
using EventProxy = std::shared_ptr<EventQueue<Event>>;

}  // namespace sorvel::platform
