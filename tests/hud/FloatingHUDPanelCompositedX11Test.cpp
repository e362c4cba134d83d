// Runs on a private X server with openbox and a compositing manager (xcompmgr; see
// scripts/services/with-x11 and OSTREVANE_X11_COMPOSITOR): the panel is see-through and draws its own
// shadow in a band around its card, and that band must not take the clicks meant for the window below.
#include "hud/FloatingHUDPanel.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"
#include "ui/Theme.h"

#include "tests/hud/DemoPanelContent.h"
#include "tests/hud/ServerFill.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    if (!test::waitUntil([&] { return done; }, 10s)) {
        ADD_FAILURE() << "xdotool did not finish";
        process.kill();
        process.waitForFinished();
        return;
    }
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Which top-level window each press of the pointer went to.
class PressLog : public QObject {
public:
    PressLog() { qApp->installEventFilter(this); }
    ~PressLog() override { qApp->removeEventFilter(this); }

    QPointer<QWidget> lastWindow;
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A press soon after another near it comes as a double click.
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (press && watched->isWidgetType()) {
            ++presses;
            lastWindow = static_cast<QWidget*>(watched)->window();
        }
        return false;
    }
};

class CompositedPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
        ASSERT_TRUE(test::waitUntil([] { return X11WindowHints::translucentWindowsShown(); }, 5s))
            << "needs a compositing manager (OSTREVANE_X11_COMPOSITOR=1)";
        // An ordinary window under where the panels go, as the user's meeting app would be.
        m_below.setWindowTitle(QStringLiteral("Below"));
        m_below.setGeometry(200, 150, 1000, 700);
        m_below.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_below));
    }

    // Clicks at `point` (screen coordinates) and says which window took the press.
    QWidget* clickAt(QPoint point)
    {
        const int before = m_presses.presses;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
                 QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")});
        if (!test::waitUntil([&] { return m_presses.presses > before; }, 3s))
            return nullptr;
        return m_presses.lastWindow;
    }

    QWidget m_below;
    PressLog m_presses;
};

// Where the card is on the screen, from the frame the panel means to have.
QRect cardOnScreen(const FloatingHUDPanel& panel)
{
    return qtRectFromDesign(panel.frame(), primaryScreenHeight()).toRect();
}

TEST_F(CompositedPanel, WhereItHasNotPaintedTheWindowIsSeeThroughNotWhite)
{
    FloatingHUDPanel panel(QSizeF(440, 240));
    panel.setContent(new test::DemoPanelContent);
    panel.setCardColor(Theme::hudPanelBackground());
    panel.setShadow(Theme::withOpacity(Qt::black, 0.55), 30, QPointF(0, 14));
    panel.setFrame(designRectFromQt(QRectF(500, 300, 440, 180), primaryScreenHeight()));
    panel.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QTest::qWait(300);
    // On the card and in the shadow's room below it alike: the window shows what lies behind it until it is
    // painted, not a colour of its own.
    const QMargins band = panel.shadowMargins();
    for (const QPoint at : {QPoint(band.left() + 220, band.top() + 90),
                            QPoint(band.left() + 220, panel.height() - band.bottom() / 2)}) {
        const std::optional<test::ServerPixel> fill = test::serverFill(panel.winId(), at);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->depth, 32) << "a see-through window";
        EXPECT_EQ(fill->pixel, 0U);
    }
    panel.orderOut();
}

TEST_F(CompositedPanel, TheShadowBandPassesClicksToTheWindowBelowAndTheCardTakesThem)
{
    // The three panels' shadows: the suggestion HUD's, a pinned cue's and the translation HUD's.
    const struct {
        const char* what;
        qreal blurPx;
        QPointF offset;
        qreal cornerPx;
        QMargins band;
    } panels[] = {
        {"suggestion HUD", 30, QPointF(0, 14), 16, QMargins(30, 16, 30, 44)},
        {"pinned cue", 22, QPointF(0, 8), 14, QMargins(22, 14, 22, 30)},
        {"translation HUD", 18, QPointF(0, 6), 16, QMargins(18, 12, 18, 24)},
    };
    for (const auto& spec : panels) {
        SCOPED_TRACE(spec.what);
        FloatingHUDPanel panel(QSizeF(440, 240));
        panel.setContent(new test::DemoPanelContent);
        panel.setCornerRadius(spec.cornerPx);
        panel.setShadow(Theme::withOpacity(Qt::black, 0.55), spec.blurPx, spec.offset);
        panel.setFrame(designRectFromQt(QRectF(500, 300, 440, 180), primaryScreenHeight()));
        panel.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QTest::qWait(300);
        ASSERT_TRUE(panel.translucent());
        ASSERT_EQ(panel.shadowMargins(), spec.band);

        const QRect card = cardOnScreen(panel);
        const QMargins band = spec.band;
        const struct {
            const char* where;
            QPoint point;
            QWidget* expected;
        } clicks[] = {
            {"left band", QPoint(card.left() - band.left() / 2, card.center().y()), &m_below},
            {"top band", QPoint(card.center().x(), card.top() - band.top() / 2), &m_below},
            {"right band", QPoint(card.right() + band.right() / 2, card.center().y()), &m_below},
            {"bottom band", QPoint(card.center().x(), card.bottom() + band.bottom() / 2), &m_below},
            {"outside a rounded corner", card.topLeft() + QPoint(2, 2), &m_below},
            {"the card", QPoint(card.center().x(), card.bottom() - 20), &panel},
            {"the card's edge", QPoint(card.left() + 1, card.center().y()), &panel},
        };
        for (const auto& click : clicks) {
            SCOPED_TRACE(click.where);
            EXPECT_EQ(clickAt(click.point), click.expected);
        }

        if (&spec == &panels[0]) {
            const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                                     .filePath(QStringLiteral("hud-panel-composited-x11.png"));
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
        }

        // The shape follows the card as it shrinks and grows with its content.
        const QPoint belowShrunk(card.center().x(), card.bottom() - 10);
        panel.contentHeightChanged(100);
        ASSERT_TRUE(test::waitUntil([&] { return cardOnScreen(panel).height() == 100; }));
        QTest::qWait(200);
        EXPECT_EQ(clickAt(belowShrunk), &m_below) << "a click where the card no longer is";
        panel.contentHeightChanged(240);
        ASSERT_TRUE(test::waitUntil([&] { return cardOnScreen(panel).height() == 240; }));
        QTest::qWait(200);
        EXPECT_EQ(clickAt(QPoint(card.center().x(), cardOnScreen(panel).bottom() - 10)), &panel)
            << "a click where the card has grown to";

        // Hidden and shown again, the window is taken afresh by the window manager: still only the card.
        panel.orderOut();
        QTest::qWait(200);
        panel.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QTest::qWait(300);
        EXPECT_EQ(clickAt(QPoint(card.left() - band.left() / 2, card.center().y())), &m_below) << "shown again";

        // Without its shadow (stealth) the window is the card alone, and still takes clicks on all of it.
        panel.setHasShadow(false);
        QTest::qWait(200);
        EXPECT_EQ(clickAt(QPoint(cardOnScreen(panel).left() + 1, cardOnScreen(panel).center().y())), &panel);
        EXPECT_EQ(clickAt(QPoint(cardOnScreen(panel).left() - 3, cardOnScreen(panel).center().y())), &m_below);
        panel.orderOut();
    }
}

} // namespace
