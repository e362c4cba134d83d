// The program itself, launched as a user launches it, on an X server with a window manager and a compositing
// manager that draws the windows' shadows: each launch in a home of its own, past the first run, with
// translation on. What the window manager and the compositor do to the control window as they map and frame
// it never keeps it from its place; a move the user makes does.

#include "tests/e2e/FreshHome.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

constexpr auto kSlow = 60s;
const QString kLeftToUser = QStringLiteral("control window moved or resized since it was placed");

QString tool(const QString& program, const QStringList& arguments)
{
    const test::ToolResult result = test::runCommand(program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program.toStdString() << " " << arguments.join(u' ').toStdString();
    return result.output.trimmed();
}

// Where the server has a window, in root coordinates.
QRect serverGeometry(const QString& windowId)
{
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId});
    const auto field = [&](const char* name) {
        const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The top-left corner of the frame the window manager put round a window, by the extents it gave it.
QPoint frameCorner(const QString& windowId)
{
    const QString extents = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents); // left, right, top, bottom
    EXPECT_TRUE(match.hasMatch()) << extents.toStdString();
    return serverGeometry(windowId).topLeft() - QPoint(match.captured(1).toInt(), match.captured(3).toInt());
}

// The last match of `pattern`'s first capture in the program's output.
QString lastCapture(const test::RunningProgram& program, const QString& pattern)
{
    QString found;
    for (QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(program.output()); it.hasNext();)
        found = it.next().captured(1);
    return found;
}

// Where the program last said it placed the control window's frame.
std::optional<QPoint> lastPlacement(const test::RunningProgram& program)
{
    const QRegularExpressionMatch last = [&] {
        QRegularExpressionMatch match;
        const QRegularExpression line(QStringLiteral("control window placed at (-?\\d+),(-?\\d+) "));
        for (QRegularExpressionMatchIterator it = line.globalMatch(program.output()); it.hasNext();)
            match = it.next();
        return match;
    }();
    if (!last.hasMatch())
        return std::nullopt;
    return QPoint(last.captured(1).toInt(), last.captured(2).toInt());
}

// Launched and on screen, and then left a while without input: the program's placements and the window
// manager's answers to them are over. The control window's id.
QString launchAndWait(test::RunningProgram& program)
{
    if (!program.waitForLine(QStringLiteral("[Shell] control window painted"), kSlow))
        return {};
    EXPECT_TRUE(program.waitForLine(QStringLiteral("control window placed at"), kSlow)) << program.output().toStdString();
    QTest::qWait(2500);
    return lastCapture(program, QStringLiteral("control window painted \\(window (0x[0-9a-f]+)\\)"));
}

void quit(test::RunningProgram& program)
{
    ::kill(pid_t(program.pid()), SIGTERM);
    EXPECT_TRUE(program.waitForExit(kSlow)) << program.output().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.output().toStdString();
}

} // namespace

TEST(LaunchOnX11, WhatTheWindowManagerDoesAsItMapsTheControlWindowIsNotTakenForTheUsersMove)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    // Several launches: the window manager's answers come in a different order from one launch to the next.
    for (int launch = 1; launch <= 7; ++launch) {
        SCOPED_TRACE(launch);
        test::FreshHome home;
        test::RunningProgram program(home.environment());
        const QString control = launchAndWait(program);
        ASSERT_FALSE(control.isEmpty()) << program.output().toStdString();
        EXPECT_FALSE(program.output().contains(kLeftToUser)) << program.output().toStdString();
        // And the window stands where the program last placed it.
        const std::optional<QPoint> placed = lastPlacement(program);
        ASSERT_TRUE(placed);
        EXPECT_EQ(frameCorner(control), *placed) << program.output().toStdString();
        quit(program);
    }
}

TEST(LaunchOnX11, AControlWindowTheUserMovedStaysWhereTheyPutItWhenThePanelComesOverIt)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    test::FreshHome home;
    test::RunningProgram program(home.environment());
    const QString control = launchAndWait(program);
    ASSERT_FALSE(control.isEmpty()) << program.output().toStdString();
    ASSERT_FALSE(program.output().contains(kLeftToUser)) << program.output().toStdString();

    // Moved by the user under the suggestion HUD, at the top right of the screen.
    const QString hud = lastCapture(program, QStringLiteral("suggestion HUD window (0x[0-9a-f]+)"));
    ASSERT_FALSE(hud.isEmpty()) << program.output().toStdString();
    const QRect hudOnScreen = serverGeometry(hud);
    const QRect before = serverGeometry(control);
    const QPoint chosen(hudOnScreen.left() - before.width() / 2, hudOnScreen.top() + 40);
    tool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), control,
                                     QString::number(chosen.x()), QString::number(chosen.y())});
    QTest::qWait(500);
    const QRect moved = serverGeometry(control);
    ASSERT_NE(moved.topLeft(), before.topLeft());
    ASSERT_TRUE(moved.intersects(hudOnScreen));

    // The HUD hidden and shown again with its hot key: it comes over the window, which stays.
    const qsizetype mark = program.mark();
    for (int press = 0; press < 2; ++press) {
        tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                         QStringLiteral("ctrl+shift+space")});
        QTest::qWait(800);
    }
    EXPECT_TRUE(program.waitForLine(kLeftToUser, 10s, mark)) << program.output().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(serverGeometry(control), moved);
    EXPECT_EQ(program.output().mid(mark).count(QStringLiteral("control window placed at")), 0)
        << program.output().toStdString();
    quit(program);
}
