// Runs on a private X server with openbox (see scripts/services/with-x11).
#include "core/CueBoard.h"
#include "hud/CollapsedCueRow.h"
#include "hud/CueCard.h"
#include "hud/CueList.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDCircleButton.h"
#include "hud/HUDStartStopButton.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"
#include "hud/PinnedCueView.h"
#include "hud/PinnedCueWindowController.h"
#include "hud/SymbolButton.h"
#include "hud/TranslationHUDView.h"
#include "hud/TranslationHUDWindowController.h"
#include "platform/X11WindowHints.h"
#include "ui/ChipButton.h"
#include "ui/ToolTips.h"

#include "tests/hud/HUDTestState.h"
#include "tests/support/OtherX11Client.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QToolTip>

#include <functional>
#include <vector>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Runs xdotool and returns its trimmed standard output, turning the event loop while it waits;
// after ten seconds the process is killed and an empty string returned.
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    if (!test::waitUntil([&] { return done; }, 10s)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// An empty or failed reply converts to 0, which cannot equal the meeting window, since that id is
// asserted non-zero.
qulonglong activeX11Window()
{
    return xdotool({QStringLiteral("getactivewindow")}).toULongLong();
}

// With --sync xdotool returns only once the pointer is there, so the hover that follows starts
// from that point.
void movePointer(QPoint to)
{
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(to.x()), QString::number(to.y())});
}

// One pointer target: a label for the trace, a getter called only at its turn, as some widgets
// exist only after earlier steps, and the tooltip text expected.
struct Hover {
    const char* what;
    std::function<QWidget*()> widget;
    QString toolTip;
};

// The panels never become the active window while the user only points at them, yet every tooltip they have
// shows on hover; the meeting app keeps the focus throughout.
TEST(PanelToolTipsOnX11, ShowOnHoverWhileAnotherProgramKeepsTheFocus)
{
    ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
    test::OtherX11Client meeting;
    const xcb_window_t meetingWindow = meeting.openWindow("Meeting", 60, 560, 500, 300);
    ASSERT_NE(meetingWindow, 0u);
    // Keeps asking for the meeting window to be activated until X reports it active, so every
    // later focus check starts from a known active window.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (activeX11Window() == meetingWindow)
                return true;
            xdotool({QStringLiteral("windowactivate"), QString::number(meetingWindow)});
            return false;
        },
        10s));
    // A place on the meeting's window, where no panel is.
    const QPoint away(310, 710);

    test::HUDTestState fixture;
    fixture.state->settings()->setTranslationEnabled(true);
    fixture.state->setTranslationHUDVisible(true);
    HUDWindowController hud(*fixture.state);
    TranslationHUDWindowController translation(*fixture.state);
    hud.showWindow();
    translation.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.window()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation.window()));
    QList<QPointer<FloatingHUDPanel>> panels{hud.window(), translation.window()};
    HUDView* view = hud.view();

    // Checked around every hover: X still reports the meeting window active, Qt has no active
    // window, and no panel claims to be active; a panel already destroyed is skipped through its
    // QPointer.
    const auto expectMeetingKeepsTheFocus = [&] {
        EXPECT_EQ(activeX11Window(), meetingWindow);
        EXPECT_EQ(QApplication::activeWindow(), nullptr);
        for (const QPointer<FloatingHUDPanel>& panel : panels)
            EXPECT_FALSE(panel && panel->isActiveWindow());
    };
    const auto hoverEach = [&](const std::vector<Hover>& hovers) {
        QTest::qWait(500); // the window manager has placed what changed, and Qt knows where
        for (const Hover& hover : hovers) {
            SCOPED_TRACE(hover.what);
            // Each hover starts off every panel with no tooltip up, so the tooltip awaited next
            // can only come from this widget.
            movePointer(away);
            QToolTip::hideText();
            ASSERT_TRUE(test::waitUntil([] { return !QToolTip::isVisible(); }, 5s));
            expectMeetingKeepsTheFocus();
            QWidget* widget = hover.widget();
            // A missing or hidden widget is a failure of its own, and the loop goes on to the next
            // hover.
            if (!widget || !widget->isVisible()) {
                ADD_FAILURE() << "not shown";
                continue;
            }
            // The centre is taken in global screen coordinates, the ones xdotool moves the pointer
            // in.
            movePointer(widget->mapToGlobal(widget->rect().center()));
            EXPECT_TRUE(test::waitUntil(
                [&] { return QToolTip::isVisible() && QToolTip::text() == hover.toolTip; }, 5s))
                << "shown: " << (QToolTip::isVisible() ? QToolTip::text().toStdString() : "nothing");
            expectMeetingKeepsTheFocus();
        }
    };

    hoverEach({{"idle Start", [&] { return view->startStopButton(); }, QStringLiteral("Start session")}});

    fixture.driver->start();
    const Suggestion question = fixture.cue(CueKind::Question, QStringLiteral("Who signs off on the budget?"));
    const Suggestion move = fixture.cue(CueKind::Move, QStringLiteral("Ask for the timeline"));
    const Suggestion answer = fixture.cue(CueKind::Answer, QStringLiteral("Q3, if the pilot holds"));
    fixture.driver->cues({question, move, answer});
    // Expanding the answer gives row 2 the Collapse button hovered below, while row 1 stays a
    // folded row.
    view->cueList()->expandCue(answer.id);
    // Pinned earlier, so a panel of its own is made now.
    const Suggestion earlier = fixture.cue(CueKind::Question, QStringLiteral("What would make this a yes?"));
    fixture.state->cues()->pin(earlier);
    // The board keeps one window per pinned cue by id; the cast reaches the controller so its
    // window and view can be hovered, and its panel joins the focus checks.
    auto& pinned = static_cast<PinnedCueWindowController&>(*fixture.state->cues()->pinnedWindows().at(earlier.id));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pinned.window()));
    panels.append(pinned.window());
    const auto row = [view](int index) { return view->cueList()->rows().value(index); };
    // A part of the card in row `index`, or null when that row is no card.
    const auto inCard = [row](int index, auto part) {
        // The row is looked up only at hover time, and null is returned when it is no CueCard, so
        // the hover fails as not shown.
        return [=]() -> QWidget* {
            const CueCard* card = qobject_cast<CueCard*>(row(index));
            return card ? (card->*part)() : nullptr;
        };
    };
    hoverEach({
        {"wand", [&] { return view->wandButton(); }, QStringLiteral("Suggest something now")},
        {"newest card's Copy chip", inCard(0, &CueCard::copyChip),
         QStringLiteral("Copy to clipboard and clear this cue")},
        {"newest card's pin", inCard(0, &CueCard::pinButton), QStringLiteral("Pin this cue in its own window")},
        {"folded row", [&] { return qobject_cast<CollapsedCueRow*>(row(1)); }, QStringLiteral("Show this cue")},
        {"opened card's Collapse", inCard(2, &CueCard::collapseButton), QStringLiteral("Collapse")},
        {"pinned cue's Copy chip", [&] { return pinned.view()->copyChip(); },
         QStringLiteral("Copy script (or text) to clipboard")},
        {"pinned cue's close button", [&] { return pinned.view()->closeButton(); },
         QStringLiteral("Close this pinned cue")},
        {"translation HUD's close button", [&] { return translation.view()->closeButton(); },
         QStringLiteral("Close translation HUD (toggle in Control)")},
    });

    // The session stops with its debrief still being written: Start is dimmed and says why.
    fixture.driver->stopHeld();
    // The dimmed Start's tooltip goes through ToolTips::wrapped, so the expected text is built the
    // same way.
    hoverEach({{"dimmed Start", [&] { return view->startStopButton(); },
                ToolTips::wrapped(QStringLiteral("Finishing the previous session…"))}});

    // The pointer leaves the panels before the held debrief is answered and the windows close.
    movePointer(away);
    fixture.driver->answerDebrief();
    hud.close();
    translation.close();
}

} // namespace
