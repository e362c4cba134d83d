// The suggestion HUD and the translation HUD side by side on a private X server with openbox, run once without and
// once with a compositing manager (see tests/hud/CMakeLists.txt): under a compositor each window is larger than
// its card by the band its shadow is drawn in, and the cards must still keep their gap.
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/HUDTestState.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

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

// The card as the X server shows it: the window without the room around the card (its shadow, its reach).
QRect cardOnServer(const FloatingHUDPanel& panel)
{
    return serverGeometry(panel).marginsRemoved(panel.cardMargins());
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
