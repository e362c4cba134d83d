// Where the control window opens beside the always-on-top panels, on screens of several sizes.

#include "shell/ControlWindowPlacement.h"

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// The program's window and where its start button sits in it (the header's right end).
const QSize kWindow(900, 760);
const QRect kStart(740, 24, 140, 40);
// The suggestion HUD's first frame: 440 wide, 460 from the right edge, 20 below the top.
QRect hudAt(const QRect& screen) { return QRect(screen.right() - 459, screen.top() + 20, 440, 180); }

bool covers(const QList<QRect>& panels, const QRect& area)
{
    for (const QRect& panel : panels) {
        if (panel.intersects(area))
            return true;
    }
    return false;
}

} // namespace

TEST(ControlWindowPlacement, CentredWhenClearElseTheNearestPlaceThatKeepsTheWindowThenItsStartButtonUncovered)
{
    const QRect wide(0, 0, 2560, 1440);
    const QRect laptop(0, 0, 1600, 1000);
    const QRect small(0, 0, 1024, 768);
    const QRect translationAt1600(626, 20, 500, 120);
    struct Case {
        const char* what;
        QRect screen;
        QList<QRect> panels;
        QPoint expected;
        bool windowClear; // else only the start button is
    };
    const Case cases[] = {
        {"wide screen: the centre is clear", wide, {hudAt(wide)}, QPoint(830, 340), true},
        {"no panels", laptop, {}, QPoint(350, 120), true},
        // Left of the HUD rather than under it: the HUD grows downwards as cues come.
        {"1600 x 1000: left of the HUD", laptop, {hudAt(laptop)}, QPoint(1140 - 12 - 900, 120), true},
        // Both HUDs leave no room beside them: below their present frames.
        {"1600 x 1000 with the translation HUD: below both", laptop, {hudAt(laptop), translationAt1600},
         QPoint(350, 212), true},
        {"a HUD the user put at the bottom left", laptop, {QRect(20, 700, 440, 180)}, QPoint(472, 120), true},
        // Too small for the whole window: the start button below the HUD, the window past the bottom edge.
        {"1024 x 768", small, {hudAt(small)}, QPoint(62, 188), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint corner = ControlWindowPlacement::topLeft(c.screen, kWindow, kStart, c.panels);
        EXPECT_EQ(corner, c.expected);
        const QRect window(corner, kWindow);
        EXPECT_EQ(covers(c.panels, window), !c.windowClear);
        EXPECT_FALSE(covers(c.panels, kStart.translated(corner)));
        EXPECT_TRUE(c.screen.contains(kStart.translated(corner)));
        EXPECT_TRUE(c.screen.contains(corner));
    }

    // Without a start button to keep clear (the first-run flow) and no room: centred.
    EXPECT_EQ(ControlWindowPlacement::topLeft(small, kWindow, std::nullopt, {hudAt(small)}), QPoint(62, 4));
}
