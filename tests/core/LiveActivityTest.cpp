/*
 * Tests a holder of the live caption and level bars, driven by a ManualClock so that every timer
 * fires only when the test advances time. Interim captions that come closer together than a window
 * are dropped, final ones always show, and a caption clears five seconds after it was last set. A
 * reset empties everything and cancels the pending clear, and levels stored from another thread
 * are read on a periodic tick. The last test checks that destroying the object leaves no timer
 * behind.
 */
#include "core/LiveActivity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

QString shownText(const LiveActivity& live)
{
    return live.caption() ? live.caption()->text : QStringLiteral("<none>");
}

TEST(LiveActivity, DropsInterimTextCloserThanTheWindowButAlwaysShowsFinalText)
{
    ManualClock clock;
    LiveActivity live(clock);
    // Leading and trailing whitespace are trimmed before the caption is shown.
    live.setCaption(Speaker::Them, QStringLiteral("  hello\n"), false);
    ASSERT_TRUE(live.caption());
    EXPECT_EQ(*live.caption(), (LiveCaption{Speaker::Them, QStringLiteral("hello"), false}));

    clock.advance(100ms);
    // Comes 100 ms after the shown interim caption, inside the window, so it is dropped.
    live.setCaption(Speaker::Them, QStringLiteral("hello there"), false);
    EXPECT_EQ(shownText(live), QStringLiteral("hello")); // dropped

    live.setCaption(Speaker::Me, QStringLiteral("Final words."), true);
    EXPECT_EQ(*live.caption(), (LiveCaption{Speaker::Me, QStringLiteral("Final words."), true}));

    // The window counts from the last shown caption, and a dropped caption does not restart it. At
    // 150 ms after the final caption an interim is dropped; at 200 ms it is shown.
    clock.advance(150ms);
    live.setCaption(Speaker::Them, QStringLiteral("next"), false);
    EXPECT_EQ(shownText(live), QStringLiteral("Final words.")); // the final caption started a new window
    clock.advance(50ms);
    live.setCaption(Speaker::Them, QStringLiteral("next one"), false);
    EXPECT_EQ(shownText(live), QStringLiteral("next one"));
}

TEST(LiveActivity, ClearsTheCaptionFiveSecondsAfterItWasLastSet)
{
    ManualClock clock;
    LiveActivity live(clock);
    QSignalSpy changes(&live, &LiveActivity::captionChanged);
    live.setCaption(Speaker::Me, QStringLiteral("one"), true);
    clock.advance(4900ms);
    // Set 4.9 s after "one", so the clear now counts from here: "two" is still shown at 9.8 s and
    // gone at 10 s.
    live.setCaption(Speaker::Me, QStringLiteral("two"), true); // restarts the period
    clock.advance(4900ms);
    EXPECT_EQ(shownText(live), QStringLiteral("two"));
    clock.advance(100ms);
    EXPECT_FALSE(live.caption());
    // Three changes: "one", "two" and the clear.
    EXPECT_EQ(changes.count(), 3);

    // Blank text neither shows nor restarts anything.
    live.setCaption(Speaker::Them, QStringLiteral("three"), true);
    // "three" was set at 0 s and the blank caption at 3 s is ignored, so the clear still comes at
    // 5 s.
    clock.advance(3000ms);
    live.setCaption(Speaker::Them, QStringLiteral(" \n\t "), true);
    EXPECT_EQ(shownText(live), QStringLiteral("three"));
    clock.advance(2000ms);
    EXPECT_FALSE(live.caption());
}

TEST(LiveActivity, PublishesBarsOnlyWhenTheyChange)
{
    LiveActivity live;
    QSignalSpy mic(&live, &LiveActivity::micBarsChanged);
    QSignalSpy system(&live, &LiveActivity::systemBarsChanged);
    // false selects the microphone bars and true the system bars. The 0 equals the starting value
    // and the second 3 repeats the first, so each spy sees a single change.
    live.setBars(0, false);
    live.setBars(3, false);
    live.setBars(3, false);
    live.setBars(2, true);
    EXPECT_EQ(mic.count(), 1);
    EXPECT_EQ(system.count(), 1);
    EXPECT_EQ(live.micBars(), 3);
    // systemBars is also readable as a Qt property.
    EXPECT_EQ(live.property("systemBars").toInt(), 2);
}

TEST(LiveActivity, ResetClearsEverythingShownAndCancelsTheClearingButKeepsTheInterimWindow)
{
    ManualClock clock;
    LiveActivity live(clock);
    live.setBars(4, false);
    live.setBars(1, true);
    live.setCaption(Speaker::Them, QStringLiteral("words"), false);
    live.reset();
    EXPECT_FALSE(live.caption());
    EXPECT_EQ(live.micBars(), 0);
    EXPECT_EQ(live.systemBars(), 0);
    // The pending five-second clear was cancelled, so the clock holds no timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // The reset kept the interim window that "words" started, so an interim caption 100 ms later
    // is still dropped.
    clock.advance(100ms);
    live.setCaption(Speaker::Them, QStringLiteral("too soon"), false);
    EXPECT_FALSE(live.caption());
}

TEST(LiveActivity, ReadsTheLevelsACaptureThreadStoresOnItsOwnTickUntilReset)
{
    ManualClock clock;
    LiveActivity live(clock);
    auto levels = std::make_shared<AudioLevels>();
    levels->store(Speaker::Me, 2);
    live.followLevels(levels);
    // followLevels reads the microphone level at once, without waiting for a tick.
    EXPECT_EQ(live.micBars(), 2); // shown at once

    QSignalSpy system(&live, &LiveActivity::systemBarsChanged);
    // Both stores happen on another thread before any tick. Only the value present when the tick
    // comes, 3, is published.
    std::thread([&] {
        levels->store(Speaker::Them, 1);
        levels->store(Speaker::Them, 3); // replaced before the tick: never shown
    }).join();
    clock.advance(LiveActivity::kLevelTick - 1ms);
    EXPECT_EQ(live.systemBars(), 0);
    clock.advance(1ms);
    EXPECT_EQ(live.systemBars(), 3);
    // Five more ticks read the same level and emit nothing.
    clock.advance(LiveActivity::kLevelTick * 5); // unchanged levels publish nothing
    EXPECT_EQ(system.count(), 1);

    live.reset();
    // After the reset the levels are no longer read, so this store never shows and no tick timer
    // remains.
    levels->store(Speaker::Them, 4);
    clock.advance(LiveActivity::kLevelTick * 2);
    EXPECT_EQ(live.systemBars(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(LiveActivity, ATimerPendingWhenTheActivityGoesAwayDoesNothing)
{
    ManualClock clock;
    {
        LiveActivity live(clock);
        live.setCaption(Speaker::Me, QStringLiteral("bye"), true);
    }
    // The pending clear timer went with the object, so the advance below fires nothing into it.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(10s);
}

} // namespace
