#include "whisper/ThreadTeam.h"

#include <immintrin.h>

#include <algorithm>

namespace ostrevane {

namespace {

// A member waiting for work first polls (the gap between the hand-offs of a decoder step is a
// few microseconds), then offers its core to other threads for a while, then sleeps: with two
// transcriptions at once there are more threads than cores, and a spinning member must not keep
// the other team from running.
constexpr int kSpinRounds = 1000;
constexpr int kYieldRounds = 1000 + 200;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

ThreadTeam::ThreadTeam(int size) : m_size(std::max(1, size))
{
    for (int member = 1; member < m_size; ++member)
        m_threads.emplace_back([this, member] { work(member); });
}

ThreadTeam::~ThreadTeam()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop.store(true);
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadTeam::dispatch(Invoke invoke, void* context)
{
    if (m_size == 1) {
        invoke(context, 0, 1);
        return;
    }
    m_invoke = invoke;
    m_context = context;
    m_pending.store(m_size - 1, std::memory_order_relaxed);
    // Publishes the job; a member that went to sleep before this is woken under the mutex, so
    // it either sees the new generation or is already waiting when notified.
    m_generation.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard lock(m_mutex); }
        m_wake.notify_all();
    }
    invoke(context, 0, m_size);
    for (int round = 0;; ++round) {
        // Waits on the count it saw: reading it again for the wait could see the last member's 0
        // and then wait for a change that never comes.
        const int pending = m_pending.load(std::memory_order_acquire);
        if (pending == 0)
            break;
        if (round < kSpinRounds)
            relax();
        else if (round < kYieldRounds)
            std::this_thread::yield();
        else
            m_pending.wait(pending, std::memory_order_acquire);
    }
}

void ThreadTeam::sync()
{
    if (m_size == 1)
        return;
    const unsigned phase = m_phase.load(std::memory_order_acquire);
    if (m_arrived.fetch_add(1, std::memory_order_acq_rel) == m_size - 1) {
        // The count is back at zero before the new phase shows, so a member that runs on to the
        // next sync counts from zero.
        m_arrived.store(0, std::memory_order_relaxed);
        m_phase.fetch_add(1, std::memory_order_release);
        m_phase.notify_all();
        return;
    }
    for (int round = 0; m_phase.load(std::memory_order_acquire) == phase; ++round) {
        if (round < kSpinRounds)
            relax();
        else if (round < kYieldRounds)
            std::this_thread::yield();
        else
            m_phase.wait(phase, std::memory_order_acquire);
    }
}

void ThreadTeam::work(int member)
{
    unsigned seen = 0;
    for (;;) {
        unsigned current = m_generation.load(std::memory_order_acquire);
        for (int round = 0; current == seen && round < kYieldRounds; ++round) {
            if (round < kSpinRounds)
                relax();
            else
                std::this_thread::yield();
            current = m_generation.load(std::memory_order_acquire);
        }
        if (current == seen) {
            std::unique_lock lock(m_mutex);
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_seq_cst) != seen; });
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
            current = m_generation.load(std::memory_order_acquire);
        }
        if (m_stop.load(std::memory_order_acquire))
            return;
        seen = current;
        m_invoke(m_context, member, m_size);
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_pending.notify_one();
    }
}

} // namespace ostrevane
