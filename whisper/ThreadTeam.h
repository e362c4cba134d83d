#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrevane {

// A fixed group of threads for one transcription: run() hands the same job to every member
// (the calling thread is member 0) and returns when all are done. Kept for the whole call so
// that the many small decoder steps do not pay for starting threads.
class ThreadTeam {
public:
    explicit ThreadTeam(int size);
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    int size() const { return m_size; }
    void run(const std::function<void(int member, int size)>& job);

    // Splits [0, count) into even parts and runs `body(begin, end)` on each member's part.
    void forRange(long count, const std::function<void(long begin, long end)>& body);

private:
    void work(int member);

    int m_size;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    const std::function<void(int, int)>* m_job = nullptr;
    unsigned long m_generation = 0;
    int m_pending = 0;
    bool m_stop = false;
};

} // namespace ostrevane
