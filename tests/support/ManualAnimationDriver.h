#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

#include <chrono>

namespace ostrevane::test {

// Drives every Qt animation of the GUI thread from the test instead of the wall clock: motion stands
// still until advance() moves it on, and finish() runs whatever is under way to its end, so a test grabs
// a view at rest. One for the whole test program (instance()), installed on first use and never taken
// out. Qt's own bookkeeping between motions may let some wall-clock time count: to see a motion halfway,
// set its animation's current time instead.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    static ManualAnimationDriver& instance()
    {
        // Left alive to the end: Qt's animation timer holds it.
        static ManualAnimationDriver* driver = [] {
            auto* made = new ManualAnimationDriver;
            made->install();
            return made;
        }();
        return *driver;
    }

    // Animations started since the last step join first: Qt lets them in over a few turns of the
    // event loop.
    void advance(std::chrono::milliseconds by)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        m_elapsedMs += by.count();
        QAnimationDriver::advance();
    }
    // Every motion under way runs to its end.
    void finish() { advance(std::chrono::seconds(30)); }

    qint64 elapsed() const override { return m_elapsedMs; }

protected:
    void start() override
    {
        m_elapsedMs = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsedMs = 0;
};

} // namespace ostrevane::test
