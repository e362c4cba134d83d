/*
 * Tests a manual clock whose steady and wall time move only through advance(), firing due timers
 * in due order, with timers due at the same time firing in the order they were started, and with
 * the clock reading each timer's due time inside its callback. setWallTime moves wall time alone.
 * A single-shot timer holds at most one pending callback, which a new start replaces and cancel or
 * destruction drops. sleepFor resumes a coroutine from the clock, the system clock fires only from
 * the event loop, and startDetached keeps a coroutine's lambda and arguments alive until it ends.
 */
#include "platform/Clock.h"
#include "platform/DetachedTask.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

TEST(ManualClock, FiresTimersInDueOrderWithTheClockAtTheirDueTime)
{
    ManualClock clock;
    const SteadyTime start = clock.steadyNow();
    const QDateTime wallStart = clock.wallNow();
    std::vector<std::pair<int, Milliseconds>> fired;
    auto record = [&](int tag) {
        // The tag is copied because record's parameter is gone by the time the timer fires; the
        // other captures are references.
        return [&, tag] {
            fired.emplace_back(tag, std::chrono::duration_cast<Milliseconds>(clock.steadyNow() - start));
        };
    };
    clock.startTimer(300ms, record(3));
    clock.startTimer(100ms, record(1));
    clock.startTimer(100ms, record(2)); // same due time: order of starting
    // Due at 200 ms, inside the first advance; cancelling it means tag 99 never appears.
    const auto cancelled = clock.startTimer(200ms, record(99));
    clock.cancelTimer(cancelled);

    // 250 ms reaches both 100 ms timers but not the 300 ms one; their callbacks read 100 ms, so
    // advance steps the clock to each due time before firing.
    clock.advance(250ms);
    EXPECT_EQ(fired, (std::vector<std::pair<int, Milliseconds>>{{1, 100ms}, {2, 100ms}}));
    EXPECT_EQ(clock.steadyNow() - start, 250ms);
    // Wall time moves by the same 250 ms as steady time.
    EXPECT_EQ(clock.wallNow(), wallStart.addMSecs(250));

    clock.advance(50ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired.back(), (std::pair<int, Milliseconds>{3, 300ms}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, TimerStartedInsideACallbackFiresInTheSameAdvanceWhenDue)
{
    ManualClock clock;
    int count = 0;
    // A std::function so the callback can restart itself by reference; restarts fall due at 20 and
    // 30 ms, all inside the 100 ms advance, and the third call stops.
    std::function<void()> again = [&] {
        if (++count < 3)
            clock.startTimer(10ms, again);
    };
    clock.startTimer(10ms, again);
    clock.advance(100ms);
    EXPECT_EQ(count, 3);
}

TEST(ManualClock, WallTimeCanJumpWithoutMovingSteadyTime)
{
    ManualClock clock;
    const SteadyTime before = clock.steadyNow();
    const QDateTime target(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    clock.setWallTime(target);
    EXPECT_EQ(clock.steadyNow(), before);
    EXPECT_EQ(clock.wallNow(), target);
}

TEST(SingleShotTimer, RestartAndCancelAndDestructionEachDropThePendingCallback)
{
    ManualClock clock;
    int fired = 0;
    {
        SingleShotTimer timer(clock);
        timer.start(100ms, [&] { fired += 1; });
        timer.start(100ms, [&] { fired += 10; }); // replaces the first
        EXPECT_TRUE(timer.isActive());
        clock.advance(100ms);
        EXPECT_EQ(fired, 10);
        EXPECT_FALSE(timer.isActive());

        timer.start(50ms, [&] { fired += 100; });
        timer.cancel();
        clock.advance(100ms);
        EXPECT_EQ(fired, 10);

        // Left pending as the timer leaves scope; its destructor must drop it, shown by fired
        // staying 10 and no timers pending.
        timer.start(50ms, [&] { fired += 1000; });
    }
    clock.advance(100ms);
    EXPECT_EQ(fired, 10);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SingleShotTimer, CallbackMayRestartItsOwnTimer)
{
    ManualClock clock;
    SingleShotTimer timer(clock);
    int ticks = 0;
    // Restarted from its own callback 1 s after each firing: ticks at 1 to 5 s, the fifth stops,
    // well inside the 10 s advance.
    std::function<void()> tick = [&] {
        if (++ticks < 5)
            timer.start(1000ms, tick);
    };
    timer.start(1000ms, tick);
    clock.advance(10s);
    EXPECT_EQ(ticks, 5);
}

TEST(SleepFor, ResumesWhenTheManualClockReachesTheDelay)
{
    ManualClock clock;
    bool resumed = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 2s);
        resumed = true;
    };
    auto task = sleeper();
    // One millisecond short of the delay; the final advance resumes the coroutine synchronously.
    clock.advance(1999ms);
    EXPECT_FALSE(resumed);
    clock.advance(1ms);
    EXPECT_TRUE(resumed);
}

TEST(SystemClock, TimerFiresOnTheEventLoopAndCancelledOneDoesNot)
{
    Clock& clock = Clock::system();
    bool fired = false;
    bool cancelledFired = false;
    // Cancelled before the loop has had any chance to deliver it.
    const auto cancelled = clock.startTimer(1ms, [&] { cancelledFired = true; });
    clock.cancelTimer(cancelled);
    clock.startTimer(5ms, [&] { fired = true; });
    EXPECT_FALSE(fired); // never synchronously
    ASSERT_TRUE(test::waitUntil([&] { return fired; }));
    EXPECT_FALSE(cancelledFired);
}

// A detached coroutine keeps the lambda it was started from, with its captures, and its arguments, until it
// ends: under AddressSanitizer a capture read after the first suspension would otherwise be a use after free.
TEST(StartDetached, KeepsTheCapturesAndTheArgumentsUntilTheCoroutineEnds)
{
    ManualClock clock;
    std::vector<QString> seen;
    {
        const QString captured = QStringLiteral("captured ") + QString::number(42);
        // The lambda is a temporary that dies with this statement, so startDetached must hold it
        // and its copied string.
        startDetached([&clock, &seen, captured]() -> QCoro::Task<> {
            co_await sleepFor(clock, 1s);
            seen.push_back(captured);
        });
        startDetached(
            [&clock, &seen](QString argument, std::unique_ptr<int> owned) -> QCoro::Task<> {
                co_await sleepFor(clock, 2s);
                seen.push_back(argument + QString::number(*owned));
            },
            QStringLiteral("argument "), std::make_unique<int>(7));
    }
    EXPECT_TRUE(seen.empty());
    // Two separate steps: the first resumes the 1 s sleeper, the second the 2 s one, which fixes
    // the order in seen.
    clock.advance(1s);
    clock.advance(1s);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("captured 42"), QStringLiteral("argument 7")}));
}
