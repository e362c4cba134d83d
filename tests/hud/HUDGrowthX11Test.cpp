// The suggestion HUD growing with what it shows, watched on the screen: a private X server with openbox, run once
// without and once with a compositing manager (see tests/hud/CMakeLists.txt). The screen under the HUD is grabbed
// back to back while the HUD grows, and every grab is held against what the user may see: never the window's
// bare area where the card grows, never an empty card between one content and the next, never a band of bare card
// between two contents, wider than the card's own spacing.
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

#include "tests/hud/HUDViewTestState.h"
#include "tests/hud/ScreenRecorder.h"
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

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// The desk under the HUD: one flat colour that is neither the card's nor white.
constexpr QRgb kDesk = qRgb(96, 128, 112);

class Desk : public QWidget {
public:
    Desk() { setWindowTitle(QStringLiteral("Desk")); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kDesk)); }
};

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
};

class HUDGrowthOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
        m_composited = qEnvironmentVariable("OSTREVANE_X11_COMPOSITOR") == QLatin1String("1");
        if (m_composited) {
            ASSERT_TRUE(test::waitUntil([] { return X11WindowHints::translucentWindowsShown(); }, 5s));
        }
        m_desk.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        m_desk.show();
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
                    + (m_composited ? QStringLiteral("composited") : QStringLiteral("plain")));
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
        return layout;
    }

    // Grabs the screen under the HUD from just before `change` until well after it has played out, and holds every
    // grab against the rules. `name` names the pictures saved for a look.
    void watchGrowth(const QString& name, const std::function<void()>& change)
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
        QTest::qWait(700);
        const std::vector<test::ScreenRecorder::Frame> frames = recorder.stop();
        EXPECT_GT(m_panel->frame().height(), heightBefore) << "the HUD grew";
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
            // Rows of pure white across the card: the window's room before anything was painted in it. Under a
            // compositor the room below the card is see-through, and what shows there for a moment as the window
            // grows is the window manager's own frame behind it (openbox grows its frame, filled with its theme's
            // colour, before it grows the window in it); the window's own see-through fill is checked on its own.
            const int lastRow = m_composited ? bottom : image.height() - 1;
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
            seen.push_back(look);
        }

        // The card's own spacing: the widest band in the HUD as it stood before and after the change. A row that goes
        // fades as its room closes, and shows little in its last few frames: a band up to kFadingRoomPx wider is that.
        const int spacing = std::max(seen.front().widestBand, seen.back().widestBand);
        constexpr int kFadingRoomPx = 40;
        const auto start = frames.front().at;
        int bareFrames = 0;
        int emptyFrames = 0;
        int holeFrames = 0;
        int widest = 0;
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
            EXPECT_FALSE(bare) << look.bareRows << " rows of bare white in the grab at " << ms
                               << " ms: " << file.toStdString();
            EXPECT_FALSE(empty) << "an empty card (" << look.headerInk << " pixels drawn in the header, " << look.cueInk
                                << " in the cue area) in the grab at " << ms << " ms: " << file.toStdString();
            EXPECT_FALSE(hole) << "a band of " << look.widestBand << " rows with nothing drawn (the card spaces its "
                               << "contents by at most " << spacing << ") in the grab at " << ms
                               << " ms: " << file.toStdString();
            bareFrames += bare;
            emptyFrames += empty;
            holeFrames += hole;
            widest = std::max(widest, look.widestBand);
        }
        std::cout << name.toStdString() << ": " << bareFrames << " grabs with bare white, " << emptyFrames
                  << " with an empty card, " << holeFrames << " with a hole (widest band " << widest << ", spacing "
                  << spacing << "); pictures in " << folder.path().toStdString() << "\n";
    }

    test::HUDViewTestState t;
    Desk m_desk;
    bool m_composited = false;
    std::optional<HUDWindowController> m_controller;
    FloatingHUDPanel* m_panel = nullptr;
};

// The ways a session grows the HUD: Start (the running header, "Listening…", the caption line and the ask row in
// place of the idle HUD), the first cue in place of "Listening…", an answer in place of "Thinking…", and a cue with
// something to say, much taller, on top of the answer.
TEST_F(HUDGrowthOnX11, NoGrabShowsTheBareWindowAnEmptyCardOrAHoleAsTheHUDGrows)
{
    watchGrowth(QStringLiteral("start"),
                [&] { QTest::mouseClick(m_controller->view()->startStopButton(), Qt::LeftButton); });
    ASSERT_TRUE(t.state->session()->isRunning());
    ASSERT_FALSE(t.state->session()->micPending());

    Suggestion first = t.cue(QStringLiteral("Which of the three regions carries the target?"));
    watchGrowth(QStringLiteral("first-cue"), [&] { t.driver->cue(first); });
    t.state->cues()->dismiss(first.id);
    QTest::qWait(600);

    t.questionModel->replyHeld(QStringLiteral("They promised twelve percent growth, across all three regions."));
    t.state->cues()->askQuestion(QStringLiteral("What growth did they promise?"));
    ASSERT_TRUE(t.state->cues()->isAsking());
    QTest::qWait(600);
    watchGrowth(QStringLiteral("answer"), [&] { ASSERT_TRUE(t.questionModel->releaseNext()); });

    watchGrowth(QStringLiteral("say-cue"), [&] {
        t.driver->cue(t.cue(QStringLiteral("Ask who signs off on the pilot"), CueKind::Move,
                            QStringLiteral("Before we go on: who signs off on the pilot, and by when do they need "
                                           "the numbers from us? I'd like to have them ready a week ahead, with the "
                                           "three regions side by side.")));
    });
}

} // namespace
