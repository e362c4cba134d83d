// Global hot keys on a real X server (Xvfb with openbox), pressed through xdotool.

#include "platform/HotKeyManager.h"

#include "tests/support/TestSupport.h"
#include "tests/support/OtherX11Client.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Fails through ASSERT if xdotool exits non-zero; in a void helper that returns only from the
// helper, so the calling test carries on.
void press(const QString& keys)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0) << keys.toStdString();
}

// Lets whatever the server sent arrive and be dispatched.
void settle()
{
    // A fixed 300 ms, used where a test checks that nothing happened and so has no event to wait
    // for.
    QTest::qWait(300);
}


// Control plus Shift as X modifier bits, for the grabs made by the other client.
constexpr std::uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

} // namespace

TEST(HotKeysOnX11, PressReachesTheActionUnderEveryLockAndStopsAfterUnregister)
{
    ASSERT_TRUE(HotKeyManager::isAvailable()) << "needs the X11 test display";
    int presses = 0;
    HotKeyManager hotKey;
    ASSERT_TRUE(hotKey.registerKey(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++presses; }));

    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(test::waitUntil([&] { return presses == 1; }, 5s));

    // Caps Lock and Num Lock on: the same combination still reaches the action.
    for (const QString& lock : {QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")}) {
        // The first press turns the lock on and the press at the end of the loop turns it off, so
        // each pass starts with no lock on.
        press(lock);
        const int before = presses;
        press(QStringLiteral("ctrl+shift+space"));
        EXPECT_TRUE(test::waitUntil([&] { return presses == before + 1; }, 5s)) << lock.toStdString();
        press(lock);
    }

    // Another modifier set is not this hot key.
    const int before = presses;
    // Control without Shift: a grab for Control plus Shift must not match it.
    press(QStringLiteral("ctrl+space"));
    settle();
    EXPECT_EQ(presses, before);

    hotKey.unregister();
    press(QStringLiteral("ctrl+shift+space"));
    settle();
    EXPECT_EQ(presses, before);
    // Every variant was let go: another client may take the combination now.
    test::OtherX11Client other;
    EXPECT_TRUE(other.grab(0x0020, kCtrlShift));
    // With Lock as well: any variant still held by the manager would make this grab fail.
    EXPECT_TRUE(other.grab(0x0020, kCtrlShift | XCB_MOD_MASK_LOCK));
}

TEST(HotKeysOnX11, TakenCombinationFailsQuietlyAndLeavesTheOthersWorking)
{
    test::OtherX11Client other;
    // Taken first, with the same modifiers, by another client, so the manager's grab of it must
    // fail.
    ASSERT_TRUE(other.grab('d', kCtrlShift));

    test::ConsoleCapture console;
    int debugPresses = 0;
    int reapplyPresses = 0;
    HotKeyManager debugKey;
    HotKeyManager reapplyKey;
    EXPECT_FALSE(debugKey.registerKey(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++debugPresses; }));
    // A refused registration leaves nothing grabbed.
    EXPECT_FALSE(debugKey.isGrabbed());
    EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("is taken by another application")));
    ASSERT_TRUE(reapplyKey.registerKey(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++reapplyPresses; }));

    // The d press is sent first, so once the r press has reached its action the d press has had
    // its chance; settle then gives it more time still.
    press(QStringLiteral("ctrl+shift+d"));
    press(QStringLiteral("ctrl+shift+r"));
    ASSERT_TRUE(test::waitUntil([&] { return reapplyPresses == 1; }, 5s));
    settle();
    EXPECT_EQ(debugPresses, 0);
}

TEST(HotKeysOnX11, HoldingTheKeysDownIsOnePress)
{
    int presses = 0;
    HotKeyManager hotKey;
    ASSERT_TRUE(hotKey.registerKey(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++presses; }));
    // Held down, so the server's auto-repeat sends repeated presses of space.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl+shift+space")}), 0);
    QTest::qWait(1500); // past the server's repeat delay, into its repeats
    // Space is let go before the modifiers, as a user's release usually comes.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("space")}), 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl+shift")}), 0);
    settle();
    // The repeats while held count as no new press.
    EXPECT_EQ(presses, 1);

    press(QStringLiteral("ctrl+shift+space")); // released in between: a new press
    EXPECT_TRUE(test::waitUntil([&] { return presses == 2; }, 5s));
}

TEST(HotKeysOnX11, RegisteringAgainTakesANewIdAndTheOldOneFindsNothing)
{
    int first = 0;
    int second = 0;
    HotKeyManager hotKey;
    ASSERT_TRUE(hotKey.registerKey(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++first; }));
    const auto firstId = hotKey.id();
    ASSERT_TRUE(hotKey.registerKey(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, [&] { ++second; }));
    ASSERT_TRUE(firstId && hotKey.id());
    // Each registration takes a larger id than the one before.
    EXPECT_GT(*hotKey.id(), *firstId);

    press(QStringLiteral("ctrl+shift+Return"));
    ASSERT_TRUE(test::waitUntil([&] { return second == 1; }, 5s));
    // The first action, left under the old id, never runs.
    EXPECT_EQ(first, 0);
}
