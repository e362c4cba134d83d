// The suggestion HUD and the translation HUD side by side on a private X server with openbox, run without a compositing
// manager and with each the tests run (see tests/hud/CMakeLists.txt): under a compositor each window is larger than its
// card by the band its shadow is drawn in, and the cards must still keep their gap. To the desktop each HUD at rest ends
// where its card and that band end, below and to the right: the screen around it reads as it does without it, and the
// window manager meets no edge of it below its band.
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/Desk.h"
#include "tests/hud/HUDTestState.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Where the X server has a window, in root coordinates.
QRect serverGeometry(const QWidget& window)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window.winId())});
    EXPECT_TRUE(process.waitForFinished(10000));
    const QString info = QString::fromLocal8Bit(process.readAllStandardOutput());
    const auto field = [&](const char* name) {
        const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The card as the X server shows it: the window without the room around the card (its shadow).
QRect cardOnServer(const FloatingHUDPanel& panel)
{
    return serverGeometry(panel).marginsRemoved(panel.cardMargins());
}

using test::Desk;
using test::kDesk;

bool composited()
{
    return qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR") == QLatin1String("1");
}

// Whether the compositor that runs here draws a shadow around every window's rectangle, whatever the window says of
// itself: picom with its shadows on and none of its configuration's rules. (With its sample configuration's rule it
// leaves out a window that says where it draws its own shadow; `xcompmgr -c` draws none around a see-through window.)
bool compositorShadowsEveryWindow()
{
    return composited() && qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_SHADOWS") == QLatin1String("1")
        && qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_PROGRAM") == QLatin1String("picom");
}

// How far past a window such a compositor draws (picom's default shadow: 12 px blurred, 15 px up and to the left).
int compositorOwnReachPx()
{
    return compositorShadowsEveryWindow() ? 28 : 0;
}

class HUDsOnDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
        if (composited()) {
            ASSERT_TRUE(test::waitUntil([] { return X11WindowHints::translucentWindowsShown(); }, 5s));
        }
        m_desk.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        m_desk.show();
        // What the HUDs uncover the X server fills at once, as for any program that gives its window a background.
        ASSERT_TRUE(X11WindowHints::setBackgroundColor(m_desk.windowHandle(), QColor(kDesk)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_desk));
        fixture.state->settings()->setTranslationEnabled(true);
        fixture.state->setTranslationHUDVisible(true);
        hud.emplace(*fixture.state);
        translation.emplace(*fixture.state);
        hud->showWindow();
        translation->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(hud->window()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(translation->window()));
        QTest::qWait(800);
    }

    void TearDown() override
    {
        test::endSessionQuietly(fixture.state.get());
        if (hud)
            hud->close();
        if (translation)
            translation->close();
    }

    test::HUDTestState fixture;
    Desk m_desk;
    std::optional<HUDWindowController> hud;
    std::optional<TranslationHUDWindowController> translation;
};

// How many pixels of `screen` in `region` are not the desk, and the first of them.
std::pair<int, QPoint> offDesk(const QImage& screen, const QRegion& region)
{
    int differing = 0;
    QPoint first;
    for (const QRect& part : region) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                if (screen.pixel(x, y) != kDesk && differing++ == 0)
                    first = QPoint(x, y);
            }
        }
    }
    return {differing, first};
}

// Holds the screen around both HUDs against the desk: the window is the card and its shadow's room, and past it (and
// what the compositor draws of its own around every window) nothing of the HUD shows, below the card least of all.
void expectTheScreenAroundReadsAsTheDesk(const std::vector<const FloatingHUDPanel*>& panels, const QString& when)
{
    SCOPED_TRACE(when.toStdString());
    // Each window is cut back to its card once the card has held still: below and to the right it ends with the card's
    // band. (Above and to the left it keeps the room a card that widens against the screen's right edge, or grows
    // against its bottom, takes.)
    const auto cutBack = [](const FloatingHUDPanel& panel) {
        const QRect kept = qtRectFromDesign(panel.frame(), primaryScreenHeight()).toRect().marginsAdded(panel.shadowMargins());
        const QRect window = serverGeometry(panel);
        return window.contains(kept) && window.right() == kept.right() && window.bottom() == kept.bottom();
    };
    for (const FloatingHUDPanel* panel : panels)
        EXPECT_TRUE(test::waitUntil([&] { return cutBack(*panel); }, 5s)) << "the window ends with the card's band";
    // And the compositor has drawn the desk where the window was.
    QTest::qWait(200);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                             .filePath(QStringLiteral("hud-panels-around-%1-%2-%3.png")
                                           .arg(composited() ? qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_PROGRAM",
                                                                                    QStringLiteral("xcompmgr"))
                                                             : QStringLiteral("plain"))
                                           .arg(qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_SHADOWS") == QLatin1String("1")
                                                    ? QStringLiteral("shadows")
                                                    : QStringLiteral("noshadows"))
                                           .arg(when));
    screen.save(path);
    const int reach = compositorOwnReachPx();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    QRegion panelsAndReach;
    for (const FloatingHUDPanel* panel : panels) {
        const QRect window = serverGeometry(*panel);
        panelsAndReach += window.adjusted(-reach, -reach, reach, reach);
    }
    for (const FloatingHUDPanel* panel : panels) {
        const QRect window = serverGeometry(*panel);
        // A ring 60 px wide around the window and what its compositor draws around it, and the screen below the card
        // down to 500 px.
        const QRect outer = window.adjusted(-reach - 60, -reach - 60, reach + 60, reach + 500).intersected(visible);
        const auto [differing, first] = offDesk(screen, QRegion(outer) - panelsAndReach);
        EXPECT_EQ(differing, 0) << "pixels around the window " << window.x() << "," << window.y() << " "
                                << window.width() << "x" << window.height() << " that are not the desk, the first at "
                                << first.x() << "," << first.y() << " (" << qGray(screen.pixel(first)) << " grey): "
                                << path.toStdString();
    }
}

TEST_F(HUDsOnDesk, TheScreenAroundEachHUDReadsAsWithoutItIdleInASessionAndShownAgain)
{
    expectTheScreenAroundReadsAsTheDesk({hud->window(), translation->window()}, QStringLiteral("idle"));
    fixture.driver->start();
    fixture.driver->capture(true, false);
    QTest::qWait(1500);
    expectTheScreenAroundReadsAsTheDesk({hud->window(), translation->window()}, QStringLiteral("session"));
    // A window shown again is framed anew by the window manager, and taken anew by the compositor.
    fixture.state->setTranslationHUDVisible(false);
    QTest::qWait(300);
    fixture.state->setTranslationHUDVisible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation->window()));
    expectTheScreenAroundReadsAsTheDesk({hud->window(), translation->window()}, QStringLiteral("shown-again"));
}

// While the HUD's card grows (a session starts: the running card, the capture's chip) its window reaches further for a
// while: nothing of that shows, below the card or around it.
TEST_F(HUDsOnDesk, TheScreenAroundTheHUDsCardReadsAsTheDeskWhileTheCardGrows)
{
    if (compositorShadowsEveryWindow())
        GTEST_SKIP() << "picom without its configuration's rules shadows the window, which reaches past the card a while";
    const FloatingHUDPanel& panel = *hud->window();
    // The cut back after the last change, and a moment more.
    QTest::qWait(1500);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    fixture.driver->start();
    fixture.driver->capture(true, false);
    QElapsedTimer since;
    since.start();
    int grabs = 0;
    int reached = 0;
    while (since.elapsed() < 2500) {
        const QRect window = serverGeometry(panel);
        const QRect card = window.marginsRemoved(panel.cardMargins());
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        // Laid out anew meanwhile: the grab is checked against the card as it stood both before and after it.
        if (serverGeometry(panel) != window || window.marginsRemoved(panel.cardMargins()) != card) {
            QTest::qWait(5);
            continue;
        }
        ++grabs;
        reached += window.height() > card.marginsAdded(panel.shadowMargins()).height();
        const QRegion around = QRegion(card.adjusted(-60, -60, 60, 500).intersected(visible))
            - QRegion(card.marginsAdded(panel.shadowMargins())) - QRegion(serverGeometry(*translation->window()));
        const auto [differing, first] = offDesk(screen, around);
        ASSERT_EQ(differing, 0) << "at " << since.elapsed() << " ms, with the window " << window.width() << "x"
                                << window.height() << " around a card of " << card.width() << "x" << card.height()
                                << ": the first at " << first.x() << "," << first.y() << " ("
                                << qGray(screen.pixel(first)) << " grey)";
        QTest::qWait(20);
    }
    EXPECT_GT(grabs, 10);
    EXPECT_GT(reached, 0) << "the window never reached past its card while the card grew";
}

// Drags `dragged` by its title bar straight up until the pointer is at `toPointerY`, in steps of 2 px, and returns every
// place its top stood still while the pointer went on up by more than 6 px (not counting where the drag ends).
std::vector<int> placesHeldInADrag(QWidget& dragged, int toPointerY)
{
    // Gripped by its title bar, just above the window on the server.
    const QRect client = serverGeometry(dragged);
    const QPoint grip(client.center().x(), client.top() - 8);
    QStringList moves{QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                      QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.2")};
    for (int y = grip.y() - 2; y >= toPointerY; y -= 2)
        moves << QStringLiteral("mousemove") << QString::number(grip.x()) << QString::number(y) << QStringLiteral("sleep")
              << QStringLiteral("0.03");
    moves << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup") << QStringLiteral("1");
    // Where the window's top stood against where the pointer was, both read from the X server at the same moment, every
    // few milliseconds of the drag.
    std::vector<std::pair<int, int>> seen;
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto id = static_cast<xcb_window_t>(dragged.winId());
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), moves);
    EXPECT_TRUE(xdotool.waitForStarted());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!xdotool.waitForFinished(3) && std::chrono::steady_clock::now() < until) {
        const auto pointerCookie = xcb_query_pointer(connection, root);
        const auto placeCookie = xcb_translate_coordinates(connection, id, root, 0, 0);
        std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
            xcb_query_pointer_reply(connection, pointerCookie, nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
            xcb_translate_coordinates_reply(connection, placeCookie, nullptr), &std::free);
        if (pointer && place)
            seen.emplace_back(pointer->root_y, place->dst_y);
    }
    QTest::qWait(200);
    EXPECT_GT(seen.size(), 50U) << "the window followed the pointer from " << client.x() << "," << client.y() << " to "
                                << dragged.geometry().x() << "," << dragged.geometry().y() << "; xdotool: "
                                << xdotool.readAllStandardError().toStdString();
    std::vector<int> held;
    if (seen.empty())
        return held;
    const int end = seen.back().second;
    bool gripped = false;
    std::optional<std::pair<int, int>> still; // where the window stood still, and the pointer when it began to
    for (const auto& [pointerY, top] : seen) {
        gripped = gripped || pointerY == grip.y();
        if (!gripped || pointerY > grip.y() - 12 || top == end)
            continue;
        if (!still || still->first != top)
            still = std::pair{top, pointerY};
        if (still->second - pointerY > 6 && (held.empty() || held.back() != top))
            held.push_back(top);
    }
    return held;
}

// Openbox holds a window dragged up against another window's edge for a few pixels of the pointer's travel: dragged up
// across the room below the HUD, a window is held nowhere before the HUD's own band. A window manager slow to follow on
// a busy machine leaves the window standing for a moment too, but not at the same place each time: the drag is made
// twice, and a place held in both is an edge.
TEST_F(HUDsOnDesk, AWindowDraggedUpBelowTheHUDIsNotHeldBeforeItsBand)
{
    const FloatingHUDPanel* panel = hud->window();
    const QRect card = qtRectFromDesign(panel->frame(), primaryScreenHeight()).toRect();
    // Where the window ends below the card: its band's edge.
    const int edge = card.bottom() + panel->shadowMargins().bottom();
    // An ordinary window with a title bar, 560 px below the HUD's card and overlapping it sideways.
    QWidget dragged;
    dragged.setWindowTitle(QStringLiteral("Dragged"));
    dragged.resize(240, 120);
    const QPoint start(card.left() + 40, card.bottom() + 560);
    std::vector<std::vector<int>> drags;
    for (int drag = 0; drag < 2; ++drag) {
        dragged.move(start);
        dragged.show();
        // Above the desk, as a window the user works in.
        dragged.raise();
        dragged.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dragged));
        QTest::qWait(400);
        // Up to 40 px below the HUD's window.
        drags.push_back(placesHeldInADrag(dragged, edge + 40 - 8));
        EXPECT_LE(dragged.geometry().top(), edge + 50) << "the window came up to the HUD";
    }
    for (const int place : drags[0]) {
        const bool again = std::any_of(drags[1].begin(), drags[1].end(), [&](int other) { return std::abs(other - place) <= 2; });
        EXPECT_FALSE(again) << "the window stood still at " << place << " in both drags while the pointer went on (the "
                            << "HUD's card ends at " << card.bottom() << ", its window at " << edge << ")";
    }
}

TEST(HUDPanelsOnX11, TheCardsOfTheTwoHUDsKeepTheirGapWithOrWithoutTheShadowBand)
{
    ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
    const bool composited = qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR") == QLatin1String("1");
    if (composited) {
        ASSERT_TRUE(test::waitUntil([] { return X11WindowHints::translucentWindowsShown(); }, 5s));
    }
    test::HUDTestState fixture;
    fixture.state->settings()->setTranslationEnabled(true);
    fixture.state->setTranslationHUDVisible(true);
    HUDWindowController hud(*fixture.state);
    TranslationHUDWindowController translation(*fixture.state);
    hud.showWindow();
    translation.showWindow();
    FloatingHUDPanel* suggestionPanel = hud.window();
    FloatingHUDPanel* translationPanel = translation.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(suggestionPanel));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translationPanel));
    QTest::qWait(500);
    // A session fills the HUD's header (a warning chip beside the meters and Stop), and the HUD widens to it,
    // its left edge kept: under a compositor the shadow's room would then reach past the screen's right edge.
    const qreal idleWidth = suggestionPanel->frame().width();
    fixture.driver->start();
    fixture.driver->capture(true, false); // the header carries a warning chip besides the meters and Stop
    ASSERT_TRUE(test::waitUntil([&] { return suggestionPanel->frame().width() > idleWidth; }, 5s)) << idleWidth;
    // The window manager has placed both, and whatever it moved has been followed.
    QTest::qWait(800);
    ASSERT_EQ(suggestionPanel->translucent(), composited);
    EXPECT_EQ(suggestionPanel->shadowMargins().isNull(), !composited);

    const QRect suggestionCard = cardOnServer(*suggestionPanel);
    const QRect translationCard = cardOnServer(*translationPanel);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    SCOPED_TRACE(QStringLiteral("suggestion HUD %1,%2 %3x%4, translation HUD %5,%6 %7x%8")
                     .arg(suggestionCard.x()).arg(suggestionCard.y()).arg(suggestionCard.width()).arg(suggestionCard.height())
                     .arg(translationCard.x()).arg(translationCard.y()).arg(translationCard.width()).arg(translationCard.height())
                     .toStdString());
    // The cards, side by side at the top right, 14 apart: the right edge's first free column to the next card.
    EXPECT_EQ(suggestionCard.left() - (translationCard.right() + 1), 14);
    EXPECT_EQ(suggestionCard.top(), translationCard.top());
    EXPECT_TRUE(screen.contains(suggestionCard));
    // Where the panels mean them to be is where they are: nothing moved them behind their backs.
    const qreal screenHeight = primaryScreenHeight();
    EXPECT_EQ(qtRectFromDesign(suggestionPanel->frame(), screenHeight).toRect(), suggestionCard);
    EXPECT_EQ(qtRectFromDesign(translationPanel->frame(), screenHeight).toRect(), translationCard);
    EXPECT_FALSE(suggestionPanel->movedByUser());
    EXPECT_FALSE(translationPanel->movedByUser());

    const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                             .filePath(composited ? QStringLiteral("hud-panels-composited-x11.png")
                                                  : QStringLiteral("hud-panels-x11.png"));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    test::endSessionQuietly(fixture.state.get());
    hud.close();
    translation.close();
}

} // namespace
