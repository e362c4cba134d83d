#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ostrevane {

// A fixed group of threads for one transcription: run() hands the same job to every member
// (the calling thread is member 0) and returns when all are done. Kept for the whole call so
// that the many small decoder steps do not pay for starting threads. Idle members spin briefly
// before they sleep, so that the hand-offs of a decoder step cost no system call; a job is a
// plain function pointer and context, so no call allocates.
class ThreadTeam {
public:
    explicit ThreadTeam(int size);
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    int size() const { return m_size; }

    // job(member, size) on every member.
    template <typename Job>
    void run(Job&& job)
    {
        using Plain = std::remove_reference_t<Job>;
        dispatch([](void* context, int member, int size) { (*static_cast<Plain*>(context))(member, size); },
                 const_cast<void*>(static_cast<const void*>(&job)));
    }

    // Splits [0, count) into even parts and runs body(begin, end, member) on each member's part.
    template <typename Body>
    void forRangeMember(long count, Body&& body)
    {
        run([&](int member, int size) {
            const long begin = count * member / size;
            const long end = count * (member + 1) / size;
            if (begin < end)
                body(begin, end, member);
        });
    }

    // Splits [0, count) into even parts and runs body(begin, end) on each member's part.
    template <typename Body>
    void forRange(long count, Body&& body)
    {
        forRangeMember(count, [&](long begin, long end, int) { body(begin, end); });
    }

    // Inside a job: returns once every member has reached the same call (each member makes as
    // many), so one hand-off can carry work that goes in stages.
    void sync();

private:
    using Invoke = void (*)(void*, int, int);
    void dispatch(Invoke invoke, void* context);
    void work(int member);

    int m_size;
    std::vector<std::thread> m_threads;
    Invoke m_invoke = nullptr;
    void* m_context = nullptr;
    std::atomic<unsigned> m_generation{0};
    std::atomic<int> m_pending{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_arrived{0};
    std::atomic<unsigned> m_phase{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace ostrevane
