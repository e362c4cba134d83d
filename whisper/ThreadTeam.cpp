#include "whisper/ThreadTeam.h"

#include <algorithm>

namespace ostrevane {

ThreadTeam::ThreadTeam(int size) : m_size(std::max(1, size))
{
    for (int member = 1; member < m_size; ++member)
        m_threads.emplace_back([this, member] { work(member); });
}

ThreadTeam::~ThreadTeam()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadTeam::run(const std::function<void(int, int)>& job)
{
    if (m_size == 1) {
        job(0, 1);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_job = &job;
        m_pending = m_size - 1;
        ++m_generation;
    }
    m_start.notify_all();
    job(0, m_size);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_job = nullptr;
}

void ThreadTeam::forRange(long count, const std::function<void(long, long)>& body)
{
    run([&](int member, int size) {
        const long begin = count * member / size;
        const long end = count * (member + 1) / size;
        if (begin < end)
            body(begin, end);
    });
}

void ThreadTeam::work(int member)
{
    unsigned long seen = 0;
    for (;;) {
        const std::function<void(int, int)>* job;
        {
            std::unique_lock lock(m_mutex);
            m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            job = m_job;
        }
        (*job)(member, m_size);
        {
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0)
                m_done.notify_one();
        }
    }
}

} // namespace ostrevane
