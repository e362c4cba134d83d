/*
 * Exercises the floating panel on the offscreen platform. Its frame is in design coordinates, with
 * y measured up from the screen's bottom, and the tests check it against its Qt geometry. They
 * cover how content height reports hang the panel from a kept top edge, how mouse drags move or
 * resize it, and how it widens for its content and narrows back. A second group checks that a
 * named panel stores its frame in settings only on hiding, destruction or the end of a drag, and
 * rejects unusable stored frames. The rest checks stealth logging and visibility, the shadow
 * margins around the card, and the demo card's look.
 */
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStealth.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/DemoPanelContent.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// Offscreen the primary screen is 800 x 800: design y = 800 - Qt bottom.
constexpr int kScreenHeight = 800;

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every expected geometry below is converted with this height, so the design-to-Qt flips
        // only match on an 800 px high screen.
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().height(), kScreenHeight);
        m_content = new test::DemoPanelContent;
        m_panel.setContent(m_content);
    }

    void showPanel()
    {
        // Waiting for exposure makes sure the later synthetic mouse events reach a mapped window.
        m_panel.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel));
    }

    // A drag with the left button, sent through the window as the platform delivers it. The window
    // moves under the pointer while the drag moves it, so every step is placed by its screen position
    // (a release elsewhere than the last move would bring a move of its own).
    void press(QPoint inPanel)
    {
        // The start is kept in screen coordinates because the panel moves under the pointer during
        // a drag, so a position inside the panel would drift with it.
        m_dragStart = m_panel.mapToGlobal(inPanel);
        m_dragAt = m_dragStart;
        QTest::mousePress(m_panel.windowHandle(), Qt::LeftButton, {}, inPanel);
    }
    void moveBy(QPoint by)
    {
        // Each step is placed from the fixed screen start and mapped back through the panel's
        // current position, so a move by (50, 30) ends 50 right and 30 down on screen whatever the
        // panel did in between.
        m_dragAt = m_dragStart + by;
        QTest::mouseMove(m_panel.windowHandle(), m_panel.mapFromGlobal(m_dragAt));
    }
    // Released exactly where the last move left the pointer, so the release brings no motion of
    // its own.
    void release() { QTest::mouseRelease(m_panel.windowHandle(), Qt::LeftButton, {}, m_panel.mapFromGlobal(m_dragAt)); }
    void drag(QPoint from, QPoint by)
    {
        press(from);
        // A halfway step gives the panel one intermediate move before the full offset.
        moveBy(by / 2);
        moveBy(by);
        release();
    }

    FloatingHUDPanel m_panel{QSizeF(440, 240)};
    test::DemoPanelContent* m_content = nullptr;
    QPoint m_dragStart;
    QPoint m_dragAt;
};

TEST_F(PanelTest, StartsAtTheOriginWithItsSizeAsAFloatingToolWindow)
{
    // Frame (0, 0, 440, 240) sits at the screen's bottom-left: Qt y = 800 - 0 - 240 = 560.
    EXPECT_EQ(m_panel.frame(), QRectF(0, 0, 440, 240));
    EXPECT_EQ(m_panel.geometry(), QRect(0, kScreenHeight - 240, 440, 240));
    const Qt::WindowFlags flags = m_panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(m_panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // Off X11 the hints are a no-op and the panel shows all the same.
    EXPECT_FALSE(X11WindowHints::available());
    showPanel();
    EXPECT_TRUE(m_panel.isVisible());
}

TEST_F(PanelTest, HeightReportsHangThePanelFromItsTopEdge)
{
    // Top edge = 300 + 180 = 480. There is no kept top until the content first reports a height.
    m_panel.setFrame(QRectF(100, 300, 440, 180));
    EXPECT_FALSE(m_panel.preferredTop().has_value());

    // Heights below 44 are raised to 44: y = 480 - 44 = 436, and Qt y = 800 - 480 = 320.
    m_panel.contentHeightChanged(30);
    EXPECT_EQ(m_panel.preferredTop(), 480);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 436, 440, 44));
    EXPECT_EQ(m_panel.geometry(), QRect(100, kScreenHeight - 480, 440, 44));

    // Fractional heights round up, 100.2 to 101, so y = 480 - 101 = 379, while the requested
    // height stays unrounded.
    m_panel.contentHeightChanged(100.2);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 379, 440, 101));
    EXPECT_EQ(m_panel.wantedContentHeight(), 100.2);
    // Fits never move the kept top edge.
    EXPECT_EQ(m_panel.preferredTop(), 480);

    // Content taller than the room below the top: pushed up from the bottom of the screen, and back
    // under the kept top edge once it shrinks.
    m_panel.contentHeightChanged(700);
    // 700 exceeds the 480 of room below the top, so the frame starts at y = 0. The kept top stays
    // 480, hence 480 - 200 = 280 once it shrinks.
    EXPECT_EQ(m_panel.frame(), QRectF(100, 0, 440, 700));
    m_panel.contentHeightChanged(200);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 280, 440, 200));
}

TEST_F(PanelTest, SetFrameMovesTheKeptTopOnceTheContentHasReported)
{
    // Before any report, setFrame leaves the owner's top alone.
    m_panel.setPreferredTop(500);
    m_panel.setFrame(QRectF(10, 100, 300, 200));
    EXPECT_EQ(m_panel.preferredTop(), 500) << "before the first report only the owner sets the top";
    m_panel.contentHeightChanged(200);
    // The first report adopts the current frame's top, 100 + 200 = 300. From then on setFrame
    // moves it: 150 + 200 = 350.
    EXPECT_EQ(m_panel.preferredTop(), 300) << "the first report takes the current top";
    m_panel.setFrame(QRectF(20, 150, 300, 200));
    EXPECT_EQ(m_panel.preferredTop(), 350);
}

TEST_F(PanelTest, DraggingTheBackgroundMovesThePanelAndItsKeptTop)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    // Reporting 150 under top 500 gives y = 350.
    m_panel.contentHeightChanged(150);
    ASSERT_EQ(m_panel.frame(), QRectF(100, 350, 300, 150));
    QSignalSpy moved(&m_panel, &FloatingHUDPanel::userMoved);

    // A press and release in place is a click, not a move.
    QTest::mouseClick(m_panel.windowHandle(), Qt::LeftButton, {}, QPoint(150, 120));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_FALSE(m_panel.movedByUser());

    // Below the ask field: the card's own background, which leaves presses to the panel.
    drag(QPoint(150, 120), QPoint(50, 30));
    // Qt offset (50, 30): x goes from 100 to 150, and 30 down on screen lowers design y from 350
    // to 320. The top becomes 470, and Qt y = 800 - 470 = 330.
    EXPECT_EQ(m_panel.frame(), QRectF(150, 320, 300, 150));
    EXPECT_EQ(m_panel.geometry(), QRect(150, kScreenHeight - 470, 300, 150));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_TRUE(m_panel.movedByUser());
    EXPECT_EQ(m_panel.preferredTop(), 470);

    m_panel.contentHeightChanged(100);
    // The kept top followed the drag, so the new height hangs from it: 470 - 100 = 370.
    EXPECT_EQ(m_panel.frame(), QRectF(150, 370, 300, 100)) << "hangs from where the user put it";
}

TEST_F(PanelTest, PressesOnTheAskFieldDoNotDragThePanel)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    const QRectF before = m_panel.frame();
    // Unlike the card's background, the line edit keeps the press, so neither the frame nor
    // movedByUser changes.
    drag(m_content->field()->geometry().center(), QPoint(40, 20));
    EXPECT_EQ(m_panel.frame(), before);
    EXPECT_FALSE(m_panel.movedByUser());
}

TEST_F(PanelTest, ResizingHoldsHeightReportsUntilTheDragEnds)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    m_panel.contentHeightChanged(200);
    QSignalSpy resized(&m_panel, &FloatingHUDPanel::userResized);

    // Bottom-right corner, 40 right and 60 down.
    press(QPoint(298, 198));
    moveBy(QPoint(40, 60));
    EXPECT_TRUE(m_panel.inLiveResize());
    // Width 300 + 40 = 340 and height 200 + 60 = 260, with the top held at 500, so y = 500 - 260 =
    // 240.
    EXPECT_EQ(m_panel.frame(), QRectF(100, 240, 340, 260));
    m_panel.contentHeightChanged(120);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 240, 340, 260)) << "no fit while the user drags an edge";
    release();

    // On release the held report applies: the width stays 340, and height 120 under top 500 gives
    // y = 380. A resize emits userResized but is not counted as a user move.
    EXPECT_FALSE(m_panel.inLiveResize());
    EXPECT_EQ(resized.count(), 1);
    EXPECT_FALSE(m_panel.movedByUser());
    // The width stays, the height returns to the content's under the unchanged top edge.
    EXPECT_EQ(m_panel.frame(), QRectF(100, 380, 340, 120));
}

TEST_F(PanelTest, HidingThePanelMidResizeEndsTheResize)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    m_panel.contentHeightChanged(200);
    press(QPoint(298, 198));
    moveBy(QPoint(40, 60));
    ASSERT_TRUE(m_panel.inLiveResize());
    // Hiding must end the live resize, otherwise height reports would stay held until a release
    // that never comes.
    m_panel.orderOut();
    EXPECT_FALSE(m_panel.inLiveResize());
    m_panel.contentHeightChanged(120);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 380, 340, 120)) << "height reports fit the panel again";
}

TEST_F(PanelTest, DraggingTheTopEdgeMovesTheKeptTop)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    m_panel.contentHeightChanged(200);
    // A press 2 px from the top starts a top-edge resize. Moving 30 up raises the top from 500 to
    // 530, and the release refits the height to 200, so y = 330.
    drag(QPoint(150, 2), QPoint(0, -30));
    EXPECT_EQ(m_panel.preferredTop(), 530);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 330, 300, 200));
}

TEST_F(PanelTest, ResizingStopsAtTheContentsLeastSize)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    // The least width comes from the content's minimumSizeHint. Requiring it above 44 keeps the
    // width limit distinguishable from the fixed least height.
    const int least = m_content->minimumSizeHint().width();
    ASSERT_GT(least, 44);
    EXPECT_EQ(m_panel.minimumFrameSize(), QSizeF(least, 44));
    // Dragging the left edge 300 right would leave width 0. It stops at the least width, with the
    // right edge fixed at 100 + 300 = 400.
    drag(QPoint(2, 100), QPoint(300, 0));
    EXPECT_EQ(m_panel.frame(), QRectF(400 - least, 300, least, 200))
        << "the right edge stays, the width stops at the content's least width";
    // The height's least is 44, whatever the content.
    drag(QPoint(least / 2, 198), QPoint(0, -300));
    // Dragging the bottom edge 300 up stops at the least height of 44.
    EXPECT_EQ(m_panel.frame().height(), 44);
}

TEST_F(PanelTest, ContentThatNeedsMoreRoomWidensThePanelAtItsNextFit)
{
    // A width of 60 is below the content's least, so the next report widens the panel in place,
    // with y = 500 - 150 = 350.
    m_panel.setFrame(QRectF(100, 300, 60, 200));
    m_panel.contentHeightChanged(150);
    EXPECT_EQ(m_panel.frame(), QRectF(100, 350, m_content->minimumSizeHint().width(), 150));
}

TEST_F(PanelTest, APanelWidenedAtTheScreensRightEdgeStaysOnTheScreen)
{
    // QRect::right() is the last pixel column, so adding 1 gives the x just past the available
    // area.
    const qreal screenRight = QGuiApplication::primaryScreen()->availableGeometry().right() + 1;
    const qreal least = m_content->minimumSizeHint().width();
    // Widening this frame in place would cross that edge, so the panel has to grow leftwards.
    m_panel.setFrame(QRectF(screenRight - 60, 300, 60, 200));
    m_panel.contentHeightChanged(150);
    EXPECT_EQ(m_panel.frame(), QRectF(screenRight - least, 350, least, 150))
        << "widened leftwards: its right edge stays on the screen";
}

TEST_F(PanelTest, AWidenedPanelGoesBackToItsWidthAndPlaceWhenItsContentNeedsLessAgain)
{
    const qreal screenRight = QGuiApplication::primaryScreen()->availableGeometry().right() + 1;
    struct Case {
        const char* name;
        QRectF given;
    };
    // Widened where it stands, and widened leftwards at the screen's right edge.
    const Case cases[] = {{"in the open", QRectF(100, 300, 300, 200)},
                          {"at the right edge", QRectF(screenRight - 320, 300, 300, 200)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showPanel();
        // Reset at the start of each case because the same content widget is reused across cases.
        m_content->field()->setMinimumWidth(0);
        m_panel.setFrame(c.given);
        m_panel.contentHeightChanged(200);
        ASSERT_EQ(m_panel.frame(), c.given);

        // Content that needs more room widens the panel.
        m_content->field()->setMinimumWidth(600);
        // With the field at 600 minimum, the content's least width exceeds 600, and this report
        // applies it.
        m_panel.contentHeightChanged(210);
        const qreal least = m_content->minimumSizeHint().width();
        ASSERT_GE(least, 600);
        EXPECT_EQ(m_panel.frame().width(), least);
        EXPECT_LE(m_panel.frame().right(), std::max(c.given.right(), screenRight));

        // Once it needs less, the panel goes back to the width and place it was given, without a height
        // change to bring it there.
        m_content->field()->setMinimumWidth(0);
        // No height report is sent here. The panel picks up the smaller need by itself, hence the
        // wait.
        ASSERT_TRUE(test::waitUntil([&] { return m_panel.frame().width() == c.given.width(); }));
        // The last report of 210 hangs under the given top (given.y + 200), so y = given.y - 10,
        // back at the given x and width.
        EXPECT_EQ(m_panel.frame(), QRectF(c.given.x(), c.given.y() - 10, c.given.width(), 210));
        EXPECT_EQ(m_panel.content()->width(), c.given.width());
        // Hidden so the next case starts from a fresh show.
        m_panel.orderOut();
    }
}

TEST_F(PanelTest, AWidenedPanelMovedByTheUserGoesBackToItsWidthWhereItWasPut)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    m_panel.contentHeightChanged(200);
    m_content->field()->setMinimumWidth(600);
    m_panel.contentHeightChanged(200);
    const qreal wide = m_panel.frame().width();
    ASSERT_GT(wide, 300);
    // Grabbed 9 px down at the widened panel's middle and moved 40 left, so x goes from 100 to 60.
    drag(QPoint(int(wide / 2), 9), QPoint(-40, 0));
    ASSERT_EQ(m_panel.frame().x(), 60);
    m_content->field()->setMinimumWidth(0);
    // Narrowing back to 300 keeps the x the user chose instead of the given 100.
    ASSERT_TRUE(test::waitUntil([&] { return m_panel.frame().width() == 300; }));
    EXPECT_EQ(m_panel.frame().x(), 60) << "the move is kept";
}

TEST_F(PanelTest, AMoveSomeoneElseMakesIsFollowedWhileTheEchoesOfItsOwnAreNot)
{
    showPanel();
    m_panel.setFrame(QRectF(100, 300, 300, 200));
    m_panel.contentHeightChanged(200);
    // Lets any position change caused by setFrame arrive before the frame is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(m_panel.frame(), QRectF(100, 300, 300, 200));

    // The window system moves the window (a window manager's move, a tool): the frame follows.
    m_panel.windowHandle()->setPosition(QPoint(300, 100));
    ASSERT_TRUE(test::waitUntil([&] { return m_panel.frame().topLeft() == QPointF(300, kScreenHeight - 100 - 200); }))
        << m_panel.frame().x() << "," << m_panel.frame().y();
    EXPECT_EQ(m_panel.preferredTop(), kScreenHeight - 100);
    EXPECT_TRUE(m_panel.movedByUser());

    // Its own moves, however many, come back as echoes that move nothing.
    for (int step = 1; step <= 10; ++step)
        m_panel.setFrame(QRectF(300 + step, 500 - step, 300, 200));
    QTest::qWait(50);
    EXPECT_EQ(m_panel.frame(), QRectF(310, 490, 300, 200));
}

class FrameAutosave : public ::testing::Test {
protected:
    // A fresh temporary directory for each test gives an empty INI file, so no stored frame
    // carries over between tests.
    QTemporaryDir m_dir;
    QSettings m_settings{m_dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat};
};

TEST_F(FrameAutosave, AFrameIsRememberedAndRestoredUnderItsName)
{
    {
        FloatingHUDPanel first(QSizeF(440, 240));
        first.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &m_settings);
        first.setFrame(QRectF(120, 200, 440, 180));
        // 150.5 rounds up to 151 under top 380, so y = 229. Leaving the scope destroys the panel,
        // which writes that frame.
        first.contentHeightChanged(150.5);
    }
    FloatingHUDPanel second(QSizeF(440, 240));
    second.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &m_settings);
    // The new panel takes the stored frame as soon as it is given the same name.
    EXPECT_EQ(second.frame(), QRectF(120, 229, 440, 151));
    {
        FloatingHUDPanel other(QSizeF(500, 120));
        other.setFrameAutosaveName(QStringLiteral("OstrevaneTranslationHUD"), &m_settings);
        // Nothing is stored under this name, so the constructor's size at the origin stays.
        EXPECT_EQ(other.frame(), QRectF(0, 0, 500, 120)) << "another name keeps its own frame";
        EXPECT_FALSE(m_settings.contains(QStringLiteral("windowFrames/OstrevaneTranslationHUD")))
            << "written when the panel hides or goes, not before";
    }
    // After destruction the frame is stored as x, y, width and height separated by spaces.
    EXPECT_EQ(m_settings.value(QStringLiteral("windowFrames/OstrevaneTranslationHUD")).toString(),
              QStringLiteral("0 0 500 120"));
}

TEST_F(FrameAutosave, AStoredFrameOffEveryScreenOrUnreadableIsIgnored)
{
    // Huge but finite frames too: they would overflow when turned into pixels, and one that covers the
    // screen would pass as on it.
    for (const char* stored : {"5000 5000 440 180", "1 2 3", "1 2 -4 5", "nan 1 2 3", "x y z w", "",
                               "-3e9 -3e9 6e9 6e9", "-40000 0 80000 500", "0 0 440 1e300", "1e308 1e308 1e308 1e308"}) {
        SCOPED_TRACE(stored);
        m_settings.setValue(QStringLiteral("windowFrames/OstrevaneSuggestionHUD"), QString::fromLatin1(stored));
        {
            FloatingHUDPanel panel(QSizeF(440, 240));
            // The frame set before naming must survive the rejected restore.
            panel.setFrame(QRectF(30, 40, 440, 180));
            panel.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &m_settings);
            EXPECT_EQ(panel.frame(), QRectF(30, 40, 440, 180));
        }
        // The panel overwrites the rejected value with its own frame when it is destroyed.
        EXPECT_EQ(m_settings.value(QStringLiteral("windowFrames/OstrevaneSuggestionHUD")).toString(),
                  QStringLiteral("30 40 440 180"));
    }
}

TEST_F(FrameAutosave, APanelWidenedForItsContentRemembersTheWidthItWasGiven)
{
    {
        FloatingHUDPanel panel(QSizeF(440, 240));
        auto* content = new test::DemoPanelContent;
        panel.setContent(content);
        panel.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &m_settings);
        panel.setFrame(QRectF(120, 200, 300, 180));
        content->field()->setMinimumWidth(500);
        // The field's 500 minimum forces a widening on this report, while height 180 under top 380
        // keeps y at 200.
        panel.contentHeightChanged(180);
        ASSERT_GT(panel.frame().width(), 500);
    }
    // The stored width is the 300 the panel was given, not the widened one.
    EXPECT_EQ(m_settings.value(QStringLiteral("windowFrames/OstrevaneSuggestionHUD")).toString(),
              QStringLiteral("120 200 300 180"));
}

// The stored frame as the settings hold it now.
QString storedFrame(QSettings& settings)
{
    return settings.value(QStringLiteral("windowFrames/OstrevaneSuggestionHUD")).toString();
}

TEST_F(FrameAutosave, WrittenWhenAMoveOrResizeEndsAndWhenThePanelHidesNeverPerStep)
{
    // Seeded so the panel restores (100, 300, 300, 200) as soon as it is named.
    m_settings.setValue(QStringLiteral("windowFrames/OstrevaneSuggestionHUD"), QStringLiteral("100 300 300 200"));
    FloatingHUDPanel panel(QSizeF(440, 240));
    panel.setContent(new test::DemoPanelContent);
    panel.setFrameAutosaveName(QStringLiteral("OstrevaneSuggestionHUD"), &m_settings);
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Height 200 under top 500 leaves the restored frame as it is.
    panel.contentHeightChanged(200);

    // A drag of 60 steps: the stored frame stays as it was until the button goes up.
    const QPoint start = panel.mapToGlobal(QPoint(150, 120));
    QTest::mousePress(panel.windowHandle(), Qt::LeftButton, {}, QPoint(150, 120));
    for (int step = 1; step <= 60; ++step) {
        // Each step moves one pixel right and down from the press, in screen coordinates, and the
        // stored frame must not change at any step.
        QTest::mouseMove(panel.windowHandle(), panel.mapFromGlobal(start + QPoint(step, step)));
        ASSERT_EQ(storedFrame(m_settings), QStringLiteral("100 300 300 200")) << "step " << step;
    }
    QTest::mouseRelease(panel.windowHandle(), Qt::LeftButton, {}, panel.mapFromGlobal(start + QPoint(60, 60)));
    // 60 right and 60 down on screen gives x 160 and design y 300 - 60 = 240, written on release.
    EXPECT_EQ(panel.frame(), QRectF(160, 240, 300, 200));
    EXPECT_EQ(storedFrame(m_settings), QStringLiteral("160 240 300 200"));

    // New heights from the content move nothing on disk until the panel hides.
    for (const qreal height : {150.0, 180.0, 120.0})
        panel.contentHeightChanged(height);
    EXPECT_EQ(storedFrame(m_settings), QStringLiteral("160 240 300 200"));
    panel.orderOut();
    // The last height, 120, under top 440 gives y = 320, and only hiding writes it.
    EXPECT_EQ(storedFrame(m_settings), QStringLiteral("160 320 300 120"));

    // A resize is written when its drag ends.
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // (298, 118) is the bottom-right corner of the now 300 x 120 panel.
    const QPoint corner = panel.mapToGlobal(QPoint(298, 118));
    QTest::mousePress(panel.windowHandle(), Qt::LeftButton, {}, QPoint(298, 118));
    for (int step = 1; step <= 20; ++step) {
        QTest::mouseMove(panel.windowHandle(), panel.mapFromGlobal(corner + QPoint(step, 0)));
        ASSERT_EQ(storedFrame(m_settings), QStringLiteral("160 320 300 120")) << "step " << step;
    }
    QTest::mouseRelease(panel.windowHandle(), Qt::LeftButton, {}, panel.mapFromGlobal(corner + QPoint(20, 0)));
    // Twenty pixels right widens it to 320, with the left edge, top and height unchanged.
    EXPECT_EQ(storedFrame(m_settings), QStringLiteral("160 320 320 120"));
}

// Collects the HUD window log.
class HUDWindowLog {
public:
    // Clears earlier lines and installs the handler over the current one, which the destructor
    // puts back. The storage is static because a Qt message handler is a plain function with no
    // object.
    HUDWindowLog() { s_lines.clear(); m_previous = qInstallMessageHandler(&HUDWindowLog::handle); }
    ~HUDWindowLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    // Lines of any of the program's categories written at the debug level.
    int debugLines() const { return s_debugLines; }
    void clear()
    {
        s_lines.clear();
        s_debugLines = 0;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Counts debug-level messages from every category under the program's prefix, so a test
        // can require that none were written.
        if (context.category && QByteArray(context.category).startsWith("com.dunmorra.Ostrevane.") &&
            type == QtDebugMsg)
            ++s_debugLines;
        // Keeps only the message text of the HUD window category, without its level or category.
        if (context.category && QByteArray(context.category) == "com.dunmorra.Ostrevane.HUDWindow")
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    static inline int s_debugLines = 0;
    QtMessageHandler m_previous;
};

// Counts how often a widget is hidden and shown.
class VisibilityEvents : public QObject {
public:
    int hides = 0;
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Each bool adds 0 or 1, so an event adds to at most one of the two counts.
        hides += event->type() == QEvent::Hide;
        shows += event->type() == QEvent::Show;
        return false;
    }
};

TEST(Stealth, RecordsTheRuleDropsTheShadowAndNeverHidesOrShowsThePanel)
{
    FloatingHUDPanel hidden(QSizeF(340, 220));
    FloatingHUDPanel shown(QSizeF(440, 240));
    // With the default rules: the stealth rule's steps are in the log before and after, with the note about the
    // platform between them the first time; showing and hiding a panel writes no debug line.
    HUDWindowLog log;
    // The panel goes through show, hide and show before the filter and spy exist, so they count
    // only what stealth and reassert do afterwards.
    shown.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    shown.orderOut();
    shown.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    VisibilityEvents events;
    hidden.installEventFilter(&events);
    shown.installEventFilter(&events);
    QSignalSpy shadow(&shown, &FloatingHUDPanel::hasShadowChanged);

    // Before stealth the panel shares as ReadOnly and has a shadow.
    EXPECT_EQ(shown.sharingType(), FloatingHUDPanel::SharingType::ReadOnly);
    EXPECT_TRUE(shown.hasShadow());

    // Stealth on a panel that was never shown sets sharing to None and drops the shadow, and the
    // panel stays hidden.
    applyStealth(hidden, true);
    EXPECT_EQ(hidden.sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(hidden.hasShadow());
    EXPECT_FALSE(hidden.isVisible());
    const QStringList applied = log.lines();
    // Three lines: the step before, the one-time platform note, and the step after. In the log,
    // sharingType=0 is None.
    ASSERT_EQ(applied.size(), 3) << applied.join(u'\n').toStdString();
    EXPECT_EQ(applied[0], QStringLiteral("applyStealth window= stealth=true beforeAlpha=1.000000 beforeVisible=false"));
    EXPECT_TRUE(applied[1].contains(QStringLiteral("not available on Linux"))) << applied[1].toStdString();
    EXPECT_EQ(applied[2], QStringLiteral("applyStealth done window= afterAlpha=1.000000 afterVisible=false sharingType=0"));
    EXPECT_EQ(log.debugLines(), 0);

    log.clear();
    applyStealth(shown, true);
    EXPECT_EQ(shown.sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(shown.hasShadow());
    EXPECT_TRUE(shown.isVisible());
    // The platform note is not repeated, leaving only the before and after lines.
    EXPECT_EQ(log.lines().size(), 2) << "the platform note is written once";

    log.clear();
    // reassert with stealth off restores ReadOnly sharing (logged as 1) and the shadow, and a
    // visible panel stays visible.
    reassert(QStringLiteral("didBecomeActive"), shown, false);
    EXPECT_EQ(shown.sharingType(), FloatingHUDPanel::SharingType::ReadOnly);
    EXPECT_TRUE(shown.hasShadow());
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("reassert(didBecomeActive) window= stealth=false wasVisible=true"),
                           QStringLiteral("reassert(didBecomeActive) done sharingType=1 isVisible=true")}));

    // Reasserting stealth on the hidden panel keeps it hidden and unshared.
    reassert(QStringLiteral("didBecomeActive"), hidden, true);
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_EQ(hidden.sharingType(), FloatingHUDPanel::SharingType::None);

    // Only the shown panel is spied: its shadow went off under stealth and came back under
    // reassert.
    EXPECT_EQ(shadow.count(), 2);
    // No Hide or Show events arrived, so neither stealth nor reassert toggled either panel's
    // visibility.
    EXPECT_EQ(events.hides, 0);
    EXPECT_EQ(events.shows, 0);
    EXPECT_FALSE(captureExclusionAvailable());
}

TEST(PanelShadow, PaintedAroundTheCardAndGoneWithStealthWhileTheFrameStays)
{
    FloatingHUDPanel panel(QSizeF(440, 240));
    auto* content = new test::DemoPanelContent;
    panel.setContent(content);
    panel.setCornerRadius(14);
    // Blur 22 with an offset of 8 down gives margins of 22 left and right, 22 - 8 = 14 on top and
    // 22 + 8 = 30 at the bottom.
    panel.setShadow(QColor::fromRgbF(0, 0, 0, 0.55f), 22, QPointF(0, 8));
    panel.setFrame(QRectF(200, 300, 320, 180));
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(panel.translucent());

    // The window holds the card and, around it, the room the shadow takes: 22 on each side, offset 8 down.
    EXPECT_EQ(panel.shadowMargins(), QMargins(22, 14, 22, 30));
    const QRect card = qtRectFromDesign(panel.frame(), kScreenHeight).toRect();
    // The window is the card's Qt rect grown by the margins, and the content sits at the top-left
    // margin with the card's own size.
    EXPECT_EQ(panel.geometry(), card.marginsAdded(QMargins(22, 14, 22, 30)));
    EXPECT_EQ(content->geometry(), QRect(QPoint(22, 14), card.size()));

    const QImage shadowed = panel.grab().toImage();
    shadowed.save(QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath())).filePath(QStringLiteral("hud-panel-shadow.png")));
    // Just below the card's middle the shadow is darkest, and it fades out with distance.
    const int below = 14 + 180;
    // Window coordinates: the card's bottom edge is at row 14 + 180, and column 22 + 160 is the
    // card's middle. Alpha is sampled 2 px and 24 px below that edge.
    const int near = qAlpha(shadowed.pixel(22 + 160, below + 2));
    const int far = qAlpha(shadowed.pixel(22 + 160, below + 24));
    EXPECT_GT(near, 40);
    EXPECT_LT(far, near / 3);
    EXPECT_EQ(qRed(shadowed.pixel(22 + 160, below + 2)), 0) << "black";
    // Above the card it is slight (offset downwards), beside it as far out as the blur reaches.
    EXPECT_LT(qAlpha(shadowed.pixel(22 + 160, 2)), near);
    // The window's top-left pixel lies beyond the blur's reach, so it is fully clear.
    EXPECT_EQ(qAlpha(shadowed.pixel(0, 0)), 0);

    // Stealth: no shadow, no room for it; the card stays where it is on screen.
    const QRectF frame = panel.frame();
    // Under stealth the margins drop to zero and the window shrinks to exactly the card, while the
    // design frame stays the same.
    applyStealth(panel, true);
    EXPECT_EQ(panel.shadowMargins(), QMargins());
    EXPECT_EQ(panel.frame(), frame);
    EXPECT_EQ(panel.geometry(), card);
    const QImage plain = panel.grab().toImage();
    EXPECT_EQ(plain.size(), card.size());

    // Turning stealth off restores the same margins around the same card.
    applyStealth(panel, false);
    EXPECT_EQ(panel.geometry(), card.marginsAdded(QMargins(22, 14, 22, 30)));
    EXPECT_EQ(panel.frame(), frame);
}

TEST(DemoPanel, IsADarkRoundedCardOnAClearWindow)
{
    FloatingHUDPanel panel(QSizeF(440, 240));
    auto* content = new test::DemoPanelContent;
    panel.setContent(content);
    panel.setFrame(QRectF(300, 300, 320, 240));
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The content reports its own natural height, so the frame height becomes max(44, natural).
    panel.contentHeightChanged(content->naturalHeight());
    ASSERT_TRUE(panel.translucent()) << "the offscreen platform composites";
    EXPECT_EQ(panel.frame().height(), std::max(44, content->naturalHeight()));

    const QImage image = panel.grab().toImage();
    const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                             .filePath(QStringLiteral("hud-demo-panel.png"));
    EXPECT_TRUE(image.save(path));
    // The grab is exactly the card's size, so no shadow band surrounds it here.
    ASSERT_EQ(image.size(), QSize(320, static_cast<int>(panel.frame().height())));
    // Both far corners fall outside the 14 px rounded rect that DemoPanelContent fills, so they
    // stay transparent.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners are see-through";
    EXPECT_EQ(qAlpha(image.pixel(319, image.height() - 1)), 0);
    // A point near the bottom middle, below the field, shows the card's fill. Its alpha of 0.94
    // matches the colour DemoPanelContent paints.
    const QColor centre = image.pixelColor(160, image.height() - 6);
    EXPECT_NEAR(centre.alphaF(), 0.94, 0.01);
    EXPECT_LT(centre.lightnessF(), 0.15);
}

} // namespace
