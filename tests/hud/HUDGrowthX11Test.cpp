// The suggestion HUD growing and shrinking with what it shows, watched on the screen: a private X server with
// openbox, run once without and once with a compositing manager (see tests/hud/CMakeLists.txt), each on an idle
// machine and on one whose every core is kept busy by other processes, where the window manager and the program
// come late to what the X server already shows. The screen under the HUD is grabbed back to back while the HUD
// changes, and every grab is held against what the user may see: never the window's bare area where the card
// grows, never an empty card between one content and the next, never a band of bare card between two contents
// wider than the card's own spacing, never the card at its new size with its content still at its old place.
#include "core/CueBoard.h"
#include "hud/AskBar.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStartStopButton.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"
#include "hud/LiveCaptionLine.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"
#include "ui/ElidedLabel.h"
#include "ui/Motion.h"
#include "ui/RoundedPanel.h"

#include "tests/hud/Desk.h"
#include "tests/hud/HUDViewTestState.h"
#include "tests/hud/ScreenRecorder.h"
#include "tests/support/BusyMachine.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

using test::Desk;
using test::kDesk;

int gray(QRgb pixel)
{
    return qGray(pixel);
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Where things are in the card, in the card's own pixels, as laid out before a change: what lies between the
// header and the bottom area is the cue area.
struct CardLayout {
    QRect card;         // on the screen
    int headerTop = 0;
    int cueTop = 0;     // below the header
    int bottomArea = 0; // from the bottom area's top to the card's bottom
    int askArea = 0;    // from the ask row's top to the card's bottom
};

class HUDGrowthOnX11 : public ::testing::TestWithParam<bool> {
protected:
    bool busy() const { return GetParam(); }

    void SetUp() override
    {
        ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
        m_composited = qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR") == QLatin1String("1");
        if (m_composited) {
            ASSERT_TRUE(test::waitUntil([] { return X11WindowHints::translucentWindowsShown(); }, 5s));
        }
        m_desk.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        m_desk.show();
        // The desk stands for another program's window. A part of it the HUD uncovers is filled by the X server with
        // its colour at once, as for any program that gives its window a background, rather than showing what was
        // last on the screen there until the desk, in this same (busy) process, repaints it.
        ASSERT_TRUE(X11WindowHints::setBackgroundColor(m_desk.windowHandle(), QColor(kDesk)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_desk));

        ASSERT_TRUE(test::waitUntil([&] { return t.state->session()->canStart(); }));
        m_controller.emplace(*t.state);
        m_controller->showWindow();
        m_panel = m_controller->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_panel));
        ASSERT_EQ(m_panel->translucent(), m_composited);
        // This run's grabs alone.
        QDir folder = picturesFolder();
        folder.removeRecursively();
        folder.mkpath(QStringLiteral("."));
        // The window manager has placed it and the session's header has settled.
        QTest::qWait(800);
        Motion::setDurationScale(1);
    }

    void TearDown() override
    {
        Motion::setDurationScale(0);
        test::endSessionQuietly(t.state.get());
        if (m_controller)
            m_controller->close();
    }

    QDir picturesFolder() const
    {
        return QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/hud-growth-frames/")
                    + (m_composited ? qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_PROGRAM", QStringLiteral("xcompmgr"))
                                          + (qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR_SHADOWS") == QLatin1String("1")
                                                 ? QStringLiteral("-shadows")
                                                 : QString())
                                    : QStringLiteral("plain"))
                    + (busy() ? QStringLiteral("-busy") : QStringLiteral("-idle")));
    }

    CardLayout layoutNow() const
    {
        HUDView* view = m_controller->view();
        const RoundedPanel* card = view->card();
        CardLayout layout;
        layout.card = qtRectFromDesign(m_panel->frame(), primaryScreenHeight()).toRect();
        const QWidget* header = view->nameLabel()->parentWidget();
        layout.headerTop = header->mapTo(card, QPoint(0, 0)).y();
        const int headerBottom = header->mapTo(card, QPoint(0, header->height())).y();
        layout.cueTop = headerBottom + 4;
        int bottomTop = card->height();
        for (const QWidget* part : {view->toastRow(), static_cast<QWidget*>(view->captionLine()),
                                    static_cast<QWidget*>(view->questionError()), static_cast<QWidget*>(view->askBar())}) {
            if (part->isVisibleTo(card))
                bottomTop = std::min(bottomTop, part->mapTo(card, QPoint(0, 0)).y());
        }
        layout.bottomArea = card->height() - bottomTop + 4;
        layout.askArea = card->height() - view->askBar()->mapTo(card, QPoint(0, 0)).y();
        return layout;
    }

    // Grabs the screen under the HUD from just before `change` until well after it has played out, and holds every
    // grab against the rules. `name` names the pictures saved for a look; `grows` says which way the HUD goes.
    void watchChange(const QString& name, bool grows, const std::function<void()>& change)
    {
        SCOPED_TRACE(name.toStdString());
        const CardLayout layout = layoutNow();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The card and the room below it that the window grows into, its shadow's room included.
        const QRect area = QRect(layout.card.left() - 6, layout.card.top() - 6, layout.card.width() + 12,
                                 layout.card.height() + 340)
                               .intersected(screen);
        test::ScreenRecorder recorder(area);
        ASSERT_TRUE(recorder.connected());
        QTest::qWait(80);
        const qreal heightBefore = m_panel->frame().height();
        change();
        QTest::qWait(busy() ? 1200 : 700);
        const std::vector<test::ScreenRecorder::Frame> frames = recorder.stop();
        if (grows)
            EXPECT_GT(m_panel->frame().height(), heightBefore) << "the HUD grew";
        else
            EXPECT_LT(m_panel->frame().height(), heightBefore) << "the HUD shrank";
        std::vector<std::chrono::steady_clock::duration> gaps = recorder.gaps();
        ASSERT_FALSE(gaps.empty());
        std::sort(gaps.begin(), gaps.end());
        const auto us = [](std::chrono::steady_clock::duration span) {
            return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
        };
        std::cout << name.toStdString() << ": " << gaps.size() << " grabs, " << frames.size() << " distinct, "
                  << us(gaps[gaps.size() / 2]) << " µs apart (at most " << us(gaps.back()) << ")\n";
        ASSERT_GE(frames.size(), 2U);
        check(frames, layout, area, name);
    }

    void check(const std::vector<test::ScreenRecorder::Frame>& frames, const CardLayout& layout, const QRect& area,
               const QString& name)
    {
        const QDir folder = picturesFolder();
        const QPoint cardAt = layout.card.topLeft() - area.topLeft();
        const int left = cardAt.x();
        const int right = cardAt.x() + layout.card.width() - 1;
        // Inside the card's padding, clear of its rounded corners and of anything drawn on it.
        const int probeX = left + 8;
        const QRgb cardColor = frames.front().image.pixel(probeX, cardAt.y() + 30);
        ASSERT_FALSE(near(cardColor, kDesk, 20)) << "the card is not where it was meant to be";

        struct Seen {
            int bareRows = 0;   // rows of pure white across the card
            int headerInk = 0;  // pixels drawn in the header
            int cueInk = 0;     // pixels drawn in the cue area
            int widestBand = 0; // the tallest band of bare card between two things drawn on it
            int bottomGap = 0;  // from the lowest thing drawn to the card's bottom
            int cardBottom = 0;
        };
        std::vector<Seen> seen;
        seen.reserve(frames.size());
        for (const test::ScreenRecorder::Frame& frame : frames) {
            const QImage& image = frame.image;
            Seen look;
            // The card reaches down as far as its padding shows its colour.
            int bottom = cardAt.y() + 30;
            while (bottom + 1 < image.height() && near(image.pixel(probeX, bottom + 1), cardColor, 10))
                ++bottom;
            const int cardBottom = bottom + 2; // the rounded corner at the probe
            // Rows of pure white across the card or below it: the window's room before anything was painted in it, or
            // the window manager's frame (filled with its theme's colour) where the window does not cover it. Under a
            // compositor only the card is held to it: the room below the card is see-through, and what shows there
            // as another window comes and goes is not the HUD's.
            const int lastRow = image.height() - 1;
            for (int y = cardAt.y(); y <= lastRow; ++y) {
                int run = 0;
                for (int x = left + 20; x <= right - 20 && run < 24; ++x)
                    run = image.pixel(x, y) == qRgb(255, 255, 255) ? run + 1 : 0;
                look.bareRows += run == 24;
            }
            // Anything drawn, light on the dark card: in the header, and in the cue area (in the first grab, before
            // the change, the content the change replaces).
            const auto ink = [&](int from, int to) {
                int drawn = 0;
                for (int y = from; y <= to; ++y) {
                    for (int x = left + 14; x <= right - 14; ++x)
                        drawn += gray(image.pixel(x, y)) > gray(cardColor) + 60;
                }
                return drawn;
            };
            look.headerInk = ink(cardAt.y() + layout.headerTop, cardAt.y() + layout.cueTop - 4);
            look.cueInk = ink(cardAt.y() + layout.cueTop, cardBottom - layout.bottomArea);
            look.cardBottom = cardBottom;
            // Bands of rows where nothing at all is drawn on the card, between two rows where something is.
            std::optional<int> lastDrawn;
            for (int y = cardAt.y() + layout.headerTop; y <= cardBottom - 14; ++y) {
                bool drawn = false;
                for (int x = left + 14; x <= right - 14 && !drawn; ++x)
                    drawn = !near(image.pixel(x, y), cardColor, 6);
                if (!drawn)
                    continue;
                if (lastDrawn)
                    look.widestBand = std::max(look.widestBand, y - *lastDrawn - 1);
                lastDrawn = y;
            }
            look.bottomGap = lastDrawn ? cardBottom - *lastDrawn : cardBottom - cardAt.y();
            seen.push_back(look);
        }

        // The card's own spacing: the widest band in the HUD as it stood before and after the change. A row that goes
        // fades as its room closes, and shows little in its last few frames: a band up to kFadingRoomPx wider is that.
        const int spacing = std::max(seen.front().widestBand, seen.back().widestBand);
        constexpr int kFadingRoomPx = 40;
        // The card's own room below its last row (its padding), before and after: a card at its new size with its
        // content at its old place shows more, the height it changed by.
        const int padding = std::max(seen.front().bottomGap, seen.back().bottomGap);
        constexpr int kBottomSlackPx = 8;
        const auto start = frames.front().at;
        int bareFrames = 0;
        int emptyFrames = 0;
        int holeFrames = 0;
        int behindFrames = 0;
        int cutFrames = 0;
        int widest = 0;
        // The ask row as it stands at the card's bottom once the change has played out: every later grab shows it there,
        // at the card's bottom as that grab has it. A card cut to another size than its content's shows something else
        // there, or nothing.
        const QImage& last = frames.back().image;
        const auto askRowDiffers = [&](const QImage& image, int cardBottom) {
            int differing = 0;
            int all = 0;
            for (int dy = layout.askArea - 2; dy >= 3; --dy) {
                for (int x = left + 14; x <= right - 14; ++x, ++all)
                    differing += !near(image.pixel(x, cardBottom - dy), last.pixel(x, seen.back().cardBottom - dy), 24);
            }
            return differing * 50 > all; // more than 2 %
        };
        // The card as the first grab shows it, every pixel of it: a later grab may still show that card whole while
        // something beside it changed (a compositor's own shadow of the window, as the window takes a new size).
        const QImage& first = frames.front().image;
        const auto oldCardWhole = [&](const QImage& image, int cardBottom) {
            if (cardBottom != seen.front().cardBottom)
                return false;
            for (int y = cardAt.y(); y <= cardBottom - 3; ++y) {
                for (int x = left + 3; x <= right - 3; ++x) {
                    if (image.pixel(x, y) != first.pixel(x, y))
                        return false;
                }
            }
            return true;
        };
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(frames[index].at - start).count();
            // Every grab, to look at.
            const QString file = folder.filePath(
                QStringLiteral("%1-%2-%3ms.png").arg(name).arg(index, 2, 10, QLatin1Char('0')).arg(ms));
            frames[index].image.save(file);
            const Seen& look = seen[index];
            const bool bare = look.bareRows > 0;
            const bool empty = look.headerInk < 40 || look.cueInk < 40;
            const bool hole = look.widestBand > spacing + kFadingRoomPx;
            const bool unchanged = index > 0 && oldCardWhole(frames[index].image, look.cardBottom);
            const bool behind = look.bottomGap > padding + kBottomSlackPx && !unchanged;
            // (The first grab is the HUD before the change: at Start, the idle HUD, which has no ask row.)
            const bool cut = index > 0 && !unchanged && askRowDiffers(frames[index].image, look.cardBottom);
            EXPECT_FALSE(bare) << look.bareRows << " rows of bare white in the grab at " << ms
                               << " ms: " << file.toStdString();
            EXPECT_FALSE(empty) << "an empty card (" << look.headerInk << " pixels drawn in the header, " << look.cueInk
                                << " in the cue area) in the grab at " << ms << " ms: " << file.toStdString();
            EXPECT_FALSE(hole) << "a band of " << look.widestBand << " rows with nothing drawn (the card spaces its "
                               << "contents by at most " << spacing << ") in the grab at " << ms
                               << " ms: " << file.toStdString();
            EXPECT_FALSE(behind) << look.bottomGap << " rows of bare card below the last thing drawn (the card's padding "
                                 << "is " << padding << ") in the grab at " << ms << " ms: " << file.toStdString();
            EXPECT_FALSE(cut) << "no ask row at the card's bottom in the grab at " << ms << " ms: " << file.toStdString();
            bareFrames += bare;
            cutFrames += cut;
            emptyFrames += empty;
            holeFrames += hole;
            behindFrames += behind;
            widest = std::max(widest, look.widestBand);
        }
        std::cout << name.toStdString() << ": " << bareFrames << " grabs with bare white, " << emptyFrames
                  << " with an empty card, " << holeFrames << " with a hole (widest band " << widest << ", spacing "
                  << spacing << "), " << behindFrames << " with the content behind the card's size, " << cutFrames
                  << " without the ask row at the card's bottom; pictures in "
                  << folder.path().toStdString() << "\n";
    }

    test::HUDViewTestState t;
    Desk m_desk;
    bool m_composited = false;
    std::optional<HUDWindowController> m_controller;
    FloatingHUDPanel* m_panel = nullptr;
};

// The ways a session changes the HUD's height: Start (the running header, "Listening…", the caption line and the
// ask row in place of the idle HUD), the first cue in place of "Listening…", an answer in place of "Thinking…", a
// cue with something to say, much taller, on top of the answer, and that cue skipped, the answer's row opening in its
// place. On an idle machine and on a busy one.
TEST_P(HUDGrowthOnX11, NoGrabShowsTheBareWindowAnEmptyCardAHoleOrTheContentBehindTheCard)
{
    std::optional<test::BusyMachine> load;
    if (busy())
        load.emplace();
    watchChange(QStringLiteral("start"), true,
                [&] { QTest::mouseClick(m_controller->view()->startStopButton(), Qt::LeftButton); });
    ASSERT_TRUE(test::waitUntil([&] { return t.state->session()->isRunning() && !t.state->session()->micPending(); }));

    Suggestion first = t.cue(QStringLiteral("Which of the three regions carries the target?"));
    watchChange(QStringLiteral("first-cue"), true, [&] { t.driver->cue(first); });
    t.state->cues()->dismiss(first.id);
    QTest::qWait(600);

    t.questionModel->replyHeld(QStringLiteral("They promised twelve percent growth, across all three regions."));
    t.state->cues()->askQuestion(QStringLiteral("What growth did they promise?"));
    ASSERT_TRUE(t.state->cues()->isAsking());
    QTest::qWait(600);
    watchChange(QStringLiteral("answer"), true, [&] { ASSERT_TRUE(t.questionModel->releaseNext()); });

    const Suggestion say = t.cue(QStringLiteral("Ask who signs off on the pilot"), CueKind::Move,
                                 QStringLiteral("Before we go on: who signs off on the pilot, and by when do they need "
                                                "the numbers from us? I'd like to have them ready a week ahead, with the "
                                                "three regions side by side."));
    watchChange(QStringLiteral("say-cue"), true, [&] { t.driver->cue(say); });
    QTest::qWait(300);

    watchChange(QStringLiteral("skip"), false, [&] { t.state->cues()->dismiss(say.id); });
}

INSTANTIATE_TEST_SUITE_P(Load, HUDGrowthOnX11, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& load) {
                             return load.param ? std::string("Busy") : std::string("Idle");
                         });

} // namespace
