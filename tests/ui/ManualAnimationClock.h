#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QVariantAnimation>

namespace ostrevane::test {

// The animation clock of this thread, moved by hand: while one exists every Qt animation (and so every
// motion of the views) stands still until play() moves the clock on, by exactly the time given. Made before
// the animations to watch start, and ended before the test ends.
class ManualAnimationClock final : public QAnimationDriver {
public:
    ManualAnimationClock()
    {
        install();
        // A run that never ends keeps the clock running from here on: a clock that stopped and started again
        // would pick its time up from the wall clock meanwhile.
        m_keepRunning.setStartValue(0.0);
        m_keepRunning.setEndValue(1.0);
        m_keepRunning.setDuration(1000);
        m_keepRunning.setLoopCount(-1);
        m_keepRunning.start();
        join();
    }
    ~ManualAnimationClock() override
    {
        m_keepRunning.stop();
        uninstall();
    }

    // Animations started since the last call join the clock at its present time (Qt starts them on a later
    // turn of the event loop, which this runs).
    void join() { QCoreApplication::processEvents(); }
    // Joins the animations started since the last call, then moves the clock on by `ms` and plays every
    // running animation to the new time.
    void play(int ms)
    {
        join();
        m_now += ms;
        advanceAnimation();
    }

    qint64 elapsed() const override { return m_now; }

private:
    QVariantAnimation m_keepRunning;
    qint64 m_now = 0;
};

} // namespace ostrevane::test
