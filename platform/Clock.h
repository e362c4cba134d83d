#pragma once

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace ostrevane {

using SteadyTime = std::chrono::steady_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// Time and timers behind one interface, so that timer-driven logic can be tested without waiting:
// steady time for intervals, wall time (UTC) for timestamps, and single-shot timers that run on
// the event loop of the thread that started them.
class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual SteadyTime steadyNow() const = 0;
    virtual QDateTime wallNow() const = 0;

    virtual TimerId startTimer(Milliseconds delay, std::function<void()> callback) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // The real clock of the process.
    static Clock& system();
};

// A clock that stands still until told to move. Timers fire inside advance(), in order of
// their due time (ties in the order they were started), with the clock set to that due time.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));

    SteadyTime steadyNow() const override { return m_now; }
    QDateTime wallNow() const override;
    TimerId startTimer(Milliseconds delay, std::function<void()> callback) override;
    void cancelTimer(TimerId id) override;

    void advance(Milliseconds by);
    // Sets wall time without moving steady time, as a change of the system clock would.
    void setWallTime(const QDateTime& wall);
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    struct Pending {
        SteadyTime due;
        std::function<void()> callback;
    };
    SteadyTime m_now{};
    QDateTime m_wallAtZero;
    TimerId m_nextId = 1;
    std::map<TimerId, Pending> m_timers;
};

// A single-shot timer owned by its object: destroying it or starting it again cancels what was pending.
class SingleShotTimer {
public:
    explicit SingleShotTimer(Clock& clock = Clock::system()) : m_clock(&clock) {}
    ~SingleShotTimer() { cancel(); }
    SingleShotTimer(const SingleShotTimer&) = delete;
    SingleShotTimer& operator=(const SingleShotTimer&) = delete;

    void start(Milliseconds delay, std::function<void()> callback);
    void cancel();
    bool isActive() const { return m_id != 0; }

private:
    Clock* m_clock;
    Clock::TimerId m_id = 0;
    std::shared_ptr<Clock::TimerId> m_generation = std::make_shared<Clock::TimerId>(0);
};

// Awaits a delay on the given clock: `co_await sleepFor(clock, 500ms);`
class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Milliseconds delay) : m_timer(std::make_unique<SingleShotTimer>(clock)), m_delay(delay) {}
    bool await_ready() const noexcept { return m_delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_timer->start(m_delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    std::unique_ptr<SingleShotTimer> m_timer;
    Milliseconds m_delay;
};

inline SleepAwaiter sleepFor(Clock& clock, Milliseconds delay)
{
    return SleepAwaiter(clock, delay);
}

} // namespace ostrevane
