/*
 * Holds the real clock built on QTimer, the test clock that moves only when advanced, and the
 * single-shot timer built on either. SystemClock keeps a mutex-guarded map from id to timer, so
 * cancelTimer can find and stop a timer that is pending. ManualClock keeps pending callbacks in an
 * id-ordered map and runs the due ones inside advance(). SingleShotTimer pairs a timer id with a
 * shared generation counter that start() and cancel() both bump.
 */
#include "platform/Clock.h"

#include <QPointer>
#include <QTimer>

#include <mutex>
#include <unordered_map>

namespace ostrevane {

namespace {

class SystemClock final : public Clock {
public:
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }

    TimerId startTimer(Milliseconds delay, std::function<void()> callback) override
    {
        // The timer lives in the calling thread and fires on its event loop.
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        TimerId id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = m_nextId++;
            m_timers.emplace(id, timer);
        }
        // The entry is erased before the callback runs, so a later cancelTimer of this id returns
        // early.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, cb = std::move(callback)] {
            {
                std::lock_guard lock(m_mutex);
                m_timers.erase(id);
            }
            timer->deleteLater();
            cb();
        });
        timer->start(delay);
        return id;
    }

    void cancelTimer(TimerId id) override
    {
        QPointer<QTimer> timer;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_timers.find(id);
            if (it == m_timers.end())
                return;
            timer = it->second;
            m_timers.erase(it);
        }
        if (timer) {
            timer->stop();
            timer->disconnect();
            timer->deleteLater();
        }
    }

private:
    std::mutex m_mutex;
    TimerId m_nextId = 1;
    std::unordered_map<TimerId, QPointer<QTimer>> m_timers;
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(QDateTime wallStart) : m_wallAtZero(std::move(wallStart)) {}

QDateTime ManualClock::wallNow() const
{
    const auto elapsed = std::chrono::duration_cast<Milliseconds>(m_now.time_since_epoch());
    return m_wallAtZero.addMSecs(elapsed.count());
}

Clock::TimerId ManualClock::startTimer(Milliseconds delay, std::function<void()> callback)
{
    const TimerId id = m_nextId++;
    // A negative delay is clamped, so a timer is never due before now.
    m_timers.emplace(id, Pending{m_now + std::max(delay, Milliseconds(0)), std::move(callback)});
    return id;
}

void ManualClock::cancelTimer(TimerId id)
{
    m_timers.erase(id);
}

void ManualClock::advance(Milliseconds by)
{
    const SteadyTime target = m_now + by;
    // Each pass picks the earliest due timer within reach. Strict < keeps the first of equal
    // times, and the map iterates in id order. Example: advance(100) from 0 with timers due at 30
    // and 70; one started at 30 with a delay of 20 fires at 50, before 70.
    for (;;) {
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_timers.end())
            break;
        m_now = std::max(m_now, next->second.due);
        auto callback = std::move(next->second.callback);
        m_timers.erase(next);
        callback();
    }
    m_now = std::max(m_now, target);
}

void ManualClock::setWallTime(const QDateTime& wall)
{
    const auto elapsed = std::chrono::duration_cast<Milliseconds>(m_now.time_since_epoch());
    // Example: 5000 ms in and set to 10:00, zero becomes 09:59:55, so wallNow reads 10:00 and
    // moves with steady time.
    m_wallAtZero = wall.addMSecs(-elapsed.count());
}

void SingleShotTimer::start(Milliseconds delay, std::function<void()> callback)
{
    cancel();
    // The generation guards against a callback that was already on its way when we cancelled.
    const auto generation = ++*m_generation;
    std::weak_ptr<Clock::TimerId> weak = m_generation;
    m_id = m_clock->startTimer(delay, [this, weak, generation, cb = std::move(callback)] {
        auto current = weak.lock();
        if (!current || *current != generation)
            return;
        // Cleared before the callback, so the callback can start the timer again.
        m_id = 0;
        cb();
    });
}

void SingleShotTimer::cancel()
{
    if (m_id != 0) {
        m_clock->cancelTimer(m_id);
        m_id = 0;
    }
    // Bumped even with nothing pending, so a callback already on its way is ignored.
    ++*m_generation;
}

} // namespace ostrevane
