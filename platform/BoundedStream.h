#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrevane {

// A bounded stream between threads: producers push from any thread, one consumer awaits next() on
// the event loop of the thread that made the stream. It keeps the newest `capacity` entries; a push
// into a full stream drops the oldest. After finish() pushes are discarded, and next() drains what
// is left, then yields nothing. Dropping is never silent: the optional handler hears, on the
// consumer's loop, when entries start to be dropped (the consumer is falling behind), once per
// episode: a stream the consumer has emptied since announces its next drop again. droppedCount()
// tells how many have gone in all.
template <typename T>
class BoundedStream {
public:
    static constexpr std::size_t kDefaultCapacity = 256;

    using DropHandler = std::function<void()>;

    explicit BoundedStream(std::size_t capacity = kDefaultCapacity, DropHandler onDropsStart = {})
        : m_capacity(capacity ? capacity : 1), m_onDropsStart(std::move(onDropsStart))
    {
    }
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    // Returns false when the entry was discarded because the stream is finished.
    bool push(T value)
    {
        std::coroutine_handle<> waiter;
        bool firstDrop = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                return false;
            if (m_entries.size() >= m_capacity) {
                m_entries.pop_front();
                ++m_dropped;
                firstDrop = !std::exchange(m_dropping, true);
            }
            m_entries.push_back(std::move(value));
            waiter = std::exchange(m_waiter, nullptr);
        }
        if (firstDrop && m_onDropsStart)
            QMetaObject::invokeMethod(&m_context, m_onDropsStart, Qt::QueuedConnection);
        wake(waiter);
        return true;
    }

    void finish()
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished)
                return;
            m_finished = true;
            waiter = std::exchange(m_waiter, nullptr);
        }
        wake(waiter);
    }

    // finish(), and a consumer waiting on this thread runs on at once rather than on a later pass of the
    // loop: for teardown, when no later pass may come and the consumer would be left waiting for ever.
    void finishNow()
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            waiter = std::exchange(m_waiter, nullptr);
        }
        if (!waiter)
            return;
        if (QThread::currentThread() == m_context.thread())
            waiter.resume();
        else
            wake(waiter);
    }

    // The next entry, oldest first; nothing once the stream is finished and drained.
    // One consumer at a time, on the thread that made the stream.
    QCoro::Task<std::optional<T>> next()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_entries.empty()) {
                    T value = std::move(m_entries.front());
                    m_entries.pop_front();
                    if (m_entries.empty())
                        m_dropping = false; // caught up: the next drop is news again
                    co_return value;
                }
                if (m_finished)
                    co_return std::nullopt;
            }
            co_await WakeUp{this};
        }
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }
    std::size_t droppedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }
    std::size_t capacity() const { return m_capacity; }
    // Σ measure(entry) over the entries waiting (for chunks: the bytes not yet taken).
    template <typename Measure>
    std::size_t sumOf(Measure measure) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t sum = 0;
        for (const T& entry : m_entries)
            sum += std::size_t(measure(entry));
        return sum;
    }

private:
    struct WakeUp {
        BoundedStream* stream;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard lock(stream->m_mutex);
            if (!stream->m_entries.empty() || stream->m_finished)
                return false;
            stream->m_waiter = handle;
            return true;
        }
        void await_resume() const noexcept {}
    };

    // The consumer always resumes on its own loop, never on the producer's thread.
    void wake(std::coroutine_handle<> waiter)
    {
        if (!waiter)
            return;
        QMetaObject::invokeMethod(&m_context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<T> m_entries;
    std::coroutine_handle<> m_waiter;
    bool m_finished = false;
    std::size_t m_dropped = 0;
    bool m_dropping = false; // dropped since the consumer last caught up
    const DropHandler m_onDropsStart;
    QObject m_context; // lives in the consumer's thread; pending wake-ups die with it
};

// Canonical PCM chunks from a capture thread to the pipeline.
using ChunkStream = BoundedStream<QByteArray>;

} // namespace ostrevane
