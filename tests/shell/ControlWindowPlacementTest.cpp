// Where the control window opens beside the always-on-top panels, on screens of several sizes, with the
// translation HUD on and off.

#include "shell/ControlWindowPlacement.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using Clearance = ControlWindowPlacement::Clearance;

namespace {

// The program's window as the window manager frames it: 900 x 760 under a 24-px title bar, at least
// 540 x 520, its start button 24 to 64 px below the top of its content.
const ControlWindowPlacement::Window kWindow{QSize(900, 784), QSize(540, 544), 24 + 64};

// The suggestion HUD where it opens (440 wide, 20 from the right edge and 20 below the top), 180 high now;
// at its fullest 480 wide (moved left onto the screen) and 600 high.
ControlWindowPlacement::Panel hud(const QRect& screen)
{
    const QRect present(screen.right() - 459, screen.top() + 20, 440, 180);
    return {present, QRect(screen.right() - 479, present.top(), 480, 600)};
}

// The translation HUD where it opens: 14 px left of the suggestion HUD, but at least 12 px from the
// screen's left edge; 120 high now and 440 at its fullest.
ControlWindowPlacement::Panel translation(const QRect& screen)
{
    const QRect present(std::max(screen.left() + 12, screen.right() + 1 - 974), screen.top() + 20, 500, 120);
    return {present, QRect(present.topLeft(), QSize(500, 440))};
}

bool coversAny(const QList<QRect>& panels, const QRect& area)
{
    return std::any_of(panels.begin(), panels.end(), [&](const QRect& panel) { return panel.intersects(area); });
}

} // namespace

TEST(ControlWindowPlacement, ClearOfThePanelsAsTheyGrowWhereTheScreenHasRoomAndAlwaysWhollyOnIt)
{
    const QRect full(0, 0, 1920, 1080);
    const QRect laptop(0, 0, 1600, 1000);
    const QRect mac(0, 0, 1440, 900);
    const QRect hd(0, 0, 1366, 768);
    const QRect small(0, 0, 1024, 768);
    struct Case {
        const char* what;
        QRect screen;
        bool translationOn;
        QRect expected;
        Clearance clearance;
    };
    const Case cases[] = {
        {"1920 x 1080: centred", full, false, QRect(510, 148, 900, 784), Clearance::WholeAsPanelsGrow},
        {"1920 x 1080, translation: left of it", full, true, QRect(34, 148, 900, 784), Clearance::WholeAsPanelsGrow},
        // Left of the HUD rather than under it: the HUD grows downwards as cues come.
        {"1600 x 1000: left of the HUD", laptop, false, QRect(208, 108, 900, 784), Clearance::WholeAsPanelsGrow},
        // The translation HUD grows to 440 high over where the window used to go: narrower, left of it.
        {"1600 x 1000, translation: narrower, left of both", laptop, true, QRect(0, 108, 614, 784),
         Clearance::WholeAsPanelsGrow},
        {"1440 x 900: left of the HUD", mac, false, QRect(48, 58, 900, 784), Clearance::WholeAsPanelsGrow},
        // No room beside or below the grown panels: below the translation HUD as it is and left of the HUD,
        // shorter so its bottom stays on the screen.
        {"1440 x 900, translation: below and beside them as they are", mac, true, QRect(48, 152, 900, 748),
         Clearance::WholeForNow},
        {"1366 x 768: narrower, left of the HUD", hd, false, QRect(0, 0, 874, 768), Clearance::WholeAsPanelsGrow},
        {"1366 x 768, translation: below both as they are", hd, true, QRect(233, 212, 900, 556),
         Clearance::WholeForNow},
        // Left of the widened HUD is narrower than the window can be: below it as it is.
        {"1024 x 768: below the HUD as it is", small, false, QRect(62, 212, 900, 556), Clearance::WholeForNow},
        {"1024 x 768, translation: below both as they are", small, true, QRect(62, 212, 900, 556),
         Clearance::WholeForNow},
        // Too small to keep even the title bar clear: centred, the size of the screen.
        {"800 x 600, translation: no room", QRect(0, 0, 800, 600), true, QRect(0, 0, 800, 600), Clearance::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<ControlWindowPlacement::Panel> panels{hud(c.screen)};
        if (c.translationOn)
            panels.append(translation(c.screen));
        const auto [frame, clearance] = ControlWindowPlacement::place(c.screen, kWindow, panels);
        EXPECT_EQ(frame, c.expected);
        EXPECT_EQ(clearance, c.clearance);

        // Never partly off the screen, never below the window's least size.
        EXPECT_TRUE(c.screen.contains(frame));
        EXPECT_GE(frame.width(), kWindow.minimumSize.width());
        EXPECT_GE(frame.height(), std::min(kWindow.minimumSize.height(), c.screen.height()));
        // What the placement says it keeps clear is clear.
        QList<QRect> present;
        QList<QRect> largest;
        for (const auto& panel : panels) {
            // As wide as at its fullest.
            present.append(QRect(panel.largest.left(), panel.present.top(), panel.largest.width(), panel.present.height()));
            largest.append(panel.largest);
        }
        const QRect header(frame.topLeft(), QSize(frame.width(), kWindow.headerHeightPx));
        switch (clearance) {
        case Clearance::WholeAsPanelsGrow: EXPECT_FALSE(coversAny(largest, frame)); break;
        case Clearance::HeaderAsPanelsGrow: EXPECT_FALSE(coversAny(largest, header)); break;
        case Clearance::WholeForNow: EXPECT_FALSE(coversAny(present, frame)); break;
        case Clearance::HeaderForNow: EXPECT_FALSE(coversAny(present, header)); break;
        case Clearance::HeaderPastScreenBottom: EXPECT_FALSE(coversAny(largest, header)); break;
        case Clearance::None: break;
        }
    }
}

TEST(ControlWindowPlacement, KeepsTheTitleBarAndStartClearWhereTheWholeWindowCannotBe)
{
    // A HUD the user dragged to the lower middle of a 1440 x 900 screen, and grew wide: the window cannot be
    // beside or above it, but its header fits above it, the rest of the window reaching behind it.
    const QRect screen(0, 0, 1440, 900);
    const ControlWindowPlacement::Panel wide{QRect(100, 300, 1240, 200), QRect(100, 300, 1240, 560)};
    const auto [frame, clearance] = ControlWindowPlacement::place(screen, kWindow, {wide});
    EXPECT_EQ(clearance, Clearance::HeaderAsPanelsGrow);
    EXPECT_TRUE(screen.contains(frame));
    EXPECT_FALSE(QRect(frame.topLeft(), QSize(frame.width(), kWindow.headerHeightPx)).intersects(wide.largest));
    EXPECT_EQ(frame, QRect(270, 58, 900, 784));

    // Without panels: centred at its own size.
    EXPECT_EQ(ControlWindowPlacement::place(screen, kWindow, {}).frame, QRect(270, 58, 900, 784));
    // A screen smaller than the window's least size: the top-left corner, and so the title bar, on it.
    const QRect tiny(0, 0, 500, 400);
    const auto onTiny = ControlWindowPlacement::place(tiny, kWindow, {hud(tiny)});
    EXPECT_EQ(onTiny.frame.topLeft(), QPoint(0, 0));
    EXPECT_EQ(onTiny.frame.size(), kWindow.minimumSize);
}

TEST(ControlWindowPlacement, WithBothPanelsGrownOnASmallScreenTheHeaderStaysClearAndTheBottomReachesPastTheScreen)
{
    // Both panels at their fullest on 1440 x 900: nowhere wholly on the screen keeps even the title bar and
    // Start/Stop clear. At its least size the window puts them below the translation HUD and left of the
    // HUD; the rest reaches past the screen's lower edge.
    const QRect screen(0, 0, 1440, 900);
    QList<ControlWindowPlacement::Panel> grown;
    QList<QRect> largest;
    for (const ControlWindowPlacement::Panel& panel : {hud(screen), translation(screen)}) {
        grown.append({panel.largest, panel.largest});
        largest.append(panel.largest);
    }
    const auto [frame, clearance] = ControlWindowPlacement::place(screen, kWindow, grown);
    EXPECT_EQ(clearance, Clearance::HeaderPastScreenBottom);
    EXPECT_EQ(frame.size(), kWindow.minimumSize);
    const QRect header(frame.topLeft(), QSize(frame.width(), kWindow.headerHeightPx));
    EXPECT_FALSE(coversAny(largest, header));
    EXPECT_TRUE(screen.contains(header));
    EXPECT_GT(frame.bottom(), screen.bottom());
    // As near the middle as that allows: its right edge 12 left of the HUD's fullest frame.
    EXPECT_EQ(frame.topLeft(), QPoint(960 - 12 - 540, 460 + 12)) << frame.x() << "," << frame.y();
}
