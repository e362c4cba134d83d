// Runs on a private X server with openbox (see scripts/services/with-x11).
#include "core/CueBoard.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/PinnedCueWindowController.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/HUDTestState.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Asks the X server which window is active by running xdotool, waiting on its finished signal
// through test::waitUntil rather than blocking. If it has not finished within ten seconds the
// process is killed and 0 is returned, which is no window's id, so a polling caller keeps trying
// and a single check fails.
WId activeX11Window()
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    if (!test::waitUntil([&] { return done; }, 10s)) {
        process.kill();
        process.waitForFinished();
        return 0;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toULongLong();
}

TEST(PinnedCueOnX11, APinnedCueWindowAppearsWithoutTakingTheFocus)
{
    ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
    test::HUDTestState fixture;

    // The user's meeting app holds the focus.
    QWidget other;
    QLineEdit field;
    (new QVBoxLayout(&other))->addWidget(&field);
    other.setWindowTitle(QStringLiteral("Other"));
    other.setGeometry(100, 100, 400, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    // Both the X server's active window and Qt's active window must agree before the cue is
    // pinned, so the later checks compare against a settled focus.
    ASSERT_TRUE(test::waitUntil([&] { return activeX11Window() == other.winId(); }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &other; }, 5s));

    const Suggestion cue = fixture.cue(CueKind::Question, QStringLiteral("Who decides?"));
    fixture.state->cues()->pin(cue);
    // The board keys pinnedWindows by the cue's id; the static_cast takes it for granted that the
    // entry is a PinnedCueWindowController.
    auto& pinned = static_cast<PinnedCueWindowController&>(*fixture.state->cues()->pinnedWindows().at(cue.id));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pinned.window()));
    // A focus change the window manager makes after mapping the new window can come late; the
    // pause lets it arrive before the checks.
    QTest::qWait(300);

    EXPECT_EQ(activeX11Window(), other.winId());
    EXPECT_EQ(QApplication::activeWindow(), &other);
    EXPECT_TRUE(field.hasFocus());

    // Pinning it again only brings it forward, still without the focus.
    fixture.state->cues()->pin(cue);
    QTest::qWait(300);
    EXPECT_EQ(activeX11Window(), other.winId());
    EXPECT_TRUE(pinned.window()->isVisible());
}

} // namespace
