// The suggestion HUD as a user sees it when a session starts: the real program, past its first run with the relay
// set and translation on, on an X server with a window manager and no compositor, started by Ctrl+Return in its
// control window and by a click on the HUD's own Start, on an idle machine and on one whose every core is busy.
// The HUD's part of the screen is grabbed back to back from a connection of the test's own, from before the Start
// until the session has settled. Each frame must show the idle card or the running one, whole: never the card
// with its header or its cue area bare, as the X server shows it where the window changed before it was painted.

#include "tests/e2e/FreshHome.h"
#include "tests/e2e/RelayLaunch.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/hud/ScreenRecorder.h"
#include "tests/support/BusyMachine.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A program built with the sanitizers on a loaded machine starts and renders slowly.
constexpr auto kSlow = 90s;
constexpr int kLaunchesPerWay = 3;

// The card's fill as the X server shows it without a compositor.
constexpr QRgb kCard = qRgb(33, 33, 38);
constexpr int kCardTolerance = 6;
// A card's rows hold at least this many pixels of its fill; the header is this tall from the card's top.
constexpr int kCardRowPx = 100;
constexpr int kHeaderPx = 44;
constexpr int kCornerPx = 16;
// What is drawn on the card (text, icons, a field, a button) stands this far from its fill.
constexpr int kMarkDistance = 90;
// Fewer marks than this in the header or in the cue area leave it bare.
constexpr int kLeastMarks = 20;

// The fill of the idle header's Start capsule.
constexpr QRgb kStartGreen = qRgb(62, 232, 138);

enum class StartBy { Key, HUDButton };

bool isCard(QRgb pixel)
{
    return std::abs(qRed(pixel) - qRed(kCard)) <= kCardTolerance &&
           std::abs(qGreen(pixel) - qGreen(kCard)) <= kCardTolerance &&
           std::abs(qBlue(pixel) - qBlue(kCard)) <= kCardTolerance;
}

bool isMark(QRgb pixel)
{
    return std::abs(qRed(pixel) - qRed(kCard)) + std::abs(qGreen(pixel) - qGreen(kCard)) +
               std::abs(qBlue(pixel) - qBlue(kCard)) >
           kMarkDistance;
}

// The card in a grab, and how much is drawn in its header and below it.
struct CardLook {
    QRect card;
    int headerMarks = 0;
    int cueMarks = 0;

    bool bare() const { return card.height() > kHeaderPx * 2 && (headerMarks < kLeastMarks || cueMarks < kLeastMarks); }
};

// The first and last of the longest run in ascending `values` whose steps are at most 8 (a few rows or columns of
// text or a field between them allowed); an empty run (last before first) when there are none.
std::pair<int, int> longestRun(const std::vector<int>& values)
{
    std::pair<int, int> best{0, -1};
    std::size_t start = 0;
    for (std::size_t i = 1; i <= values.size(); ++i) {
        if (i < values.size() && values[i] - values[i - 1] <= 8)
            continue;
        if (values[i - 1] - values[start] > best.second - best.first)
            best = {values[start], values[i - 1]};
        start = i;
    }
    return best;
}

std::optional<CardLook> lookAt(const QImage& frame)
{
    // The card's rows: the longest run of rows full of its fill.
    std::vector<int> rows;
    for (int y = 0; y < frame.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        int count = 0;
        for (int x = 0; x < frame.width(); ++x)
            count += isCard(line[x]);
        if (count >= kCardRowPx)
            rows.push_back(y);
    }
    const auto [bestTop, bestBottom] = longestRun(rows);
    if (bestBottom < bestTop)
        return std::nullopt;
    // Its columns, the same way: those where most of these rows are its fill (not the edge of another panel beside
    // it, nor the desktop).
    std::vector<int> counts(std::size_t(frame.width()), 0);
    for (int y = bestTop; y <= bestBottom; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            counts[std::size_t(x)] += isCard(line[x]);
    }
    std::vector<int> columns;
    for (int x = 0; x < frame.width(); ++x) {
        if (counts[std::size_t(x)] * 2 >= bestBottom - bestTop + 1)
            columns.push_back(x);
    }
    const auto [left, right] = longestRun(columns);
    if (right < left)
        return std::nullopt;
    CardLook look;
    look.card = QRect(QPoint(left, bestTop), QPoint(right, bestBottom));
    // Inside the card's hairline and clear of its rounded corners.
    for (int y = bestTop + 4; y <= bestBottom - 4; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        int& marks = y < bestTop + kHeaderPx ? look.headerMarks : look.cueMarks;
        for (int x = left + kCornerPx; x <= right - kCornerPx; ++x)
            marks += isMark(line[x]);
    }
    return look;
}

// Runs xdotool without a fork of this large process: a fork copies its page tables while holding its memory map,
// and the grabbing thread stops at its next page fault until it is done.
void xdotool(const QStringList& arguments)
{
    std::vector<QByteArray> bytes{QByteArrayLiteral("xdotool")};
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments.join(u' ').toStdString();
}

// The centre of the green Start capsule in a grab of the idle card, in the grab's pixels.
std::optional<QPoint> startButtonIn(const QImage& frame)
{
    qint64 sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            if (std::abs(qRed(pixel) - qRed(kStartGreen)) <= 24 && std::abs(qGreen(pixel) - qGreen(kStartGreen)) <= 24 &&
                std::abs(qBlue(pixel) - qBlue(kStartGreen)) <= 24) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    // The capsule, not the running header's green dot.
    if (count < 200)
        return std::nullopt;
    return QPoint(int(sumX / count), int(sumY / count));
}

struct LaunchResult {
    int frames = 0;
    // The card before the Start and once the session settled.
    std::optional<CardLook> first;
    std::optional<CardLook> last;
    QImage firstImage;
    QImage lastImage;
    std::vector<QString> bare;
    std::vector<QImage> bareImages;
    std::chrono::steady_clock::duration longestGap{};
};

class StartOnX11 : public ::testing::TestWithParam<bool> {
protected:
    bool busy() const { return GetParam(); }

    // One launch, one Start, the frames of the HUD from half a second before it to three seconds after.
    LaunchResult startOnce(StartBy by)
    {
        LaunchResult result;
        test::FreshHome home;
        const QProcessEnvironment environment = test::relayEnvironment(home);
        test::RunningProgram program(environment);
        const auto painted = program.waitForLine(QStringLiteral("[Shell] control window painted"), kSlow);
        const auto panels = program.waitForLine(QStringLiteral("panels: suggestion HUD window"), kSlow);
        EXPECT_TRUE(painted && panels) << program.output().toStdString();
        if (!painted || !panels)
            return result;
        const QString control = test::lastCapture(program, QStringLiteral("control window painted \\(window (0x[0-9a-f]+)\\)"));
        const QString hud = test::lastCapture(program, QStringLiteral("suggestion HUD window (0x[0-9a-f]+)"));
        // The launch's placements and the window manager's answers to them are over.
        QTest::qWait(2500);

        std::optional<test::BusyMachine> load;
        if (busy()) {
            load.emplace();
            QTest::qWait(500);
        }
        const QRect window = test::serverGeometry(hud);
        const QRect screen = test::serverGeometry(QStringLiteral("-root"));
        const QRect area = QRect(window.left() - 20, window.top(), window.width() + 40, 320).intersected(screen);

        std::optional<QPoint> click;
        if (by == StartBy::HUDButton) {
            test::ScreenRecorder still(area);
            QTest::qWait(100);
            const std::vector<test::ScreenRecorder::Frame> seen = still.stop();
            if (!seen.empty())
                click = startButtonIn(seen.back().image);
            EXPECT_TRUE(click) << "no Start button on the HUD";
            if (!click)
                return result;
            *click += area.topLeft();
        } else {
            test::tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), control});
            QTest::qWait(300);
        }

        const qsizetype mark = program.mark();
        test::ScreenRecorder recorder(area, [&result](const test::ScreenRecorder::Frame& frame) {
            ++result.frames;
            const std::optional<CardLook> look = lookAt(frame.image);
            if (result.frames == 1) {
                result.first = look;
                result.firstImage = frame.image;
            }
            result.last = look;
            result.lastImage = frame.image;
            if (!look || !look->bare())
                return false;
            result.bare.push_back(QStringLiteral("frame %1: a card of %2 px with %3 marks in its header and %4 below")
                                      .arg(result.frames)
                                      .arg(look->card.height())
                                      .arg(look->headerMarks)
                                      .arg(look->cueMarks));
            return result.bareImages.size() < 3;
        });
        EXPECT_TRUE(recorder.connected());
        QTest::qWait(500);
        if (click) {
            // The pointer leaves at once: a tooltip over the card would be no part of it.
            xdotool({QStringLiteral("mousemove"), QString::number(click->x()), QString::number(click->y()),
                     QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("0"),
                     QStringLiteral("0")});
        } else {
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+Return")});
        }
        EXPECT_TRUE(program.waitForLine(QStringLiteral("[Session] running"), 10s, mark)) << program.output().toStdString();
        QTest::qWait(3000);
        for (const test::ScreenRecorder::Frame& frame : recorder.stop())
            result.bareImages.push_back(frame.image);
        for (const auto gap : recorder.gaps())
            result.longestGap = std::max(result.longestGap, gap);
        load.reset();

        ::kill(pid_t(program.pid()), SIGTERM);
        EXPECT_TRUE(program.waitForExit(kSlow)) << program.output().toStdString();
        return result;
    }
};

} // namespace

TEST_P(StartOnX11, EveryFrameShowsTheIdleCardOrTheRunningOneWhole)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the X11 test display";
    // Several launches each way: whether the window manager, the X server or the program goes first differs from
    // one launch to the next.
    int launch = 0;
    for (const StartBy by : {StartBy::Key, StartBy::HUDButton}) {
        for (int i = 0; i < kLaunchesPerWay; ++i) {
            ++launch;
            const QString way = by == StartBy::Key ? QStringLiteral("Ctrl+Return") : QStringLiteral("the HUD's Start");
            SCOPED_TRACE(QStringLiteral("launch %1, %2").arg(launch).arg(way).toStdString());
            const LaunchResult result = startOnce(by);
            // The grabs saw the idle card and the running one, whole: what they missed they could not have judged.
            ASSERT_TRUE(result.first && result.last) << "no card in the grabs";
            EXPECT_FALSE(result.first->bare());
            EXPECT_FALSE(result.last->bare());
            EXPECT_TRUE(startButtonIn(result.firstImage)) << "no Start on the card before the Start";
            EXPECT_FALSE(startButtonIn(result.lastImage)) << "Start still on the card after the Start";
            std::cout << "launch " << launch << " (" << way.toStdString() << "): " << result.frames << " frames, longest "
                      << "pause between grabs "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(result.longestGap).count() << " ms\n";
            if (result.bare.empty())
                continue;
            const QString folder = QDir::temp().filePath(QStringLiteral("ostrevane-start-frames"));
            QDir().mkpath(folder);
            for (std::size_t kept = 0; kept < result.bareImages.size(); ++kept)
                result.bareImages[kept].save(QStringLiteral("%1/%2-launch%3-%4.png")
                                              .arg(folder, busy() ? QStringLiteral("busy") : QStringLiteral("idle"))
                                              .arg(launch)
                                              .arg(kept + 1));
            ADD_FAILURE() << result.bare.size() << " bare frames (kept in " << folder.toStdString() << "), the first: "
                          << result.bare.front().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Load, StartOnX11, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& load) {
                             return load.param ? std::string("Busy") : std::string("Idle");
                         });
