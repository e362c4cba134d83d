#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "hud/CollapsedCueRow.h"
#include "hud/CueCard.h"
#include "hud/CueList.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"
#include "hud/IdleState.h"
#include "hud/LiveCaptionLine.h"
#include "ui/ChipButton.h"
#include "ui/ContentHeightReporter.h"
#include "ui/ElidedLabel.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/PaintOpacity.h"
#include "ui/RoundedPanel.h"

#include "tests/hud/HUDViewTestState.h"
#include "tests/hud/MotionFrames.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/ManualAnimationClock.h"

#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace ostrevane;
using test::settle;

namespace {

// The suggestion HUD in its panel, a session running with cues listed, and the animation clock in the
// test's hand.
class HUDMotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.driver->start();
        t.driver->cues(t.cues(3));
        controller.emplace(*t.state);
        controller->showWindow();
        panel = controller->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return panel->wantedContentHeight().has_value();
        }));
        settle();
        clock.emplace();
        Motion::setDurationScale(1);
    }
    void TearDown() override
    {
        Motion::setDurationScale(0);
        clock.reset();
    }

    CueList& list() const { return *controller->view()->cueList(); }
    // How much is drawn, as the panel looks now, in its cue area (between the header and the live caption line):
    // pixels clearly lighter than the card.
    int drawnInCueArea() const
    {
        HUDView* view = controller->view();
        const QImage image = panel->grab().toImage();
        const QWidget* header = view->nameLabel()->parentWidget();
        const QRect card(view->card()->mapTo(panel, QPoint(0, 0)), view->card()->size());
        const int top = header->mapTo(panel, QPoint(0, header->height())).y() + 4;
        const int bottom = view->captionLine()->mapTo(panel, QPoint(0, 0)).y() - 4;
        const int fill = qGray(image.pixel(card.left() + 6, top));
        int drawn = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = card.left() + 14; x <= card.right() - 14; ++x)
                drawn += qGray(image.pixel(x, y)) > fill + 60;
        }
        return drawn;
    }
    // Plays a change through in steps, and at each the cue area shows something: what stood there, what comes,
    // or both on their way.
    void expectNeverEmpty(const QString& picture)
    {
        constexpr int kStepMs = 10;
        for (int ms = 0; ms <= Motion::kListChangeMs + kStepMs; ms += kStepMs) {
            EXPECT_GT(drawnInCueArea(), 40) << "an empty card at " << ms << " ms";
            if (ms == 30)
                test::saveFrame(*panel, picture);
            clock->play(kStepMs);
        }
        settle();
    }
    const MovingColumn& column() const { return *list().column(); }
    QList<QWidget*> rows() const { return list().rows(); }
    void expectSoundFrame(const test::RowPlaces& before, const QString& when, bool belowFollows = false)
    {
        test::expectSoundFrame(*panel, *controller->view()->card(), column(), rows(), before, when);
        if (!belowFollows)
            return;
        // What stands below the list (the live caption line) is as far below the rows' rooms as the card spaces its
        // sections, with no band of bare card between.
        HUDView* view = controller->view();
        int reach = 0;
        QList<QWidget*> drawn = rows();
        drawn += column().leavingRows();
        for (const QWidget* row : std::as_const(drawn)) {
            const QRect room = column().shownRect(row);
            if (room.height() > 0)
                reach = std::max(reach, list().mapTo(view->card(), room.bottomLeft()).y() + 1);
        }
        const int caption = view->captionLine()->mapTo(view->card(), QPoint(0, 0)).y();
        EXPECT_LE(caption - reach, 10) << "a band of " << caption - reach << " above the caption line ("
                                       << when.toStdString() << ")";
    }

    // Plays a change of the list through, holding a frame against the rules every `stepMs`; the frame at
    // `pictureMs` is saved as `picture`.
    // `belowFollows`: what stands below the list follows its rows, down as they open and up as they close, at every
    // frame.
    void playThrough(const test::RowPlaces& before, const QString& picture, int pictureMs, bool belowFollows = false)
    {
        ASSERT_TRUE(column().isGliding());
        expectSoundFrame(before, QStringLiteral("first frame"), belowFollows);
        // The first frame shows the rows where they stood, not where they go.
        for (QWidget* row : rows()) {
            if (before.tops.contains(row)) {
                EXPECT_EQ(column().shownRect(row).y(), before.tops.value(row)) << "first frame";
            }
        }
        constexpr int kStepMs = 20;
        for (int ms = kStepMs; ms < Motion::kListChangeMs; ms += kStepMs) {
            clock->play(kStepMs);
            expectSoundFrame(before, QStringLiteral("at %1 ms").arg(ms), belowFollows);
            if (ms == pictureMs)
                test::saveFrame(*panel, picture);
        }
        clock->play(kStepMs);
        settle();
        EXPECT_FALSE(column().isGliding());
        for (QWidget* row : rows()) {
            EXPECT_EQ(row->pos(), column().placeOf(row));
            EXPECT_TRUE(row->mask().isEmpty()) << "shown whole once settled";
            EXPECT_FALSE(Motion::isFading(row));
        }
        EXPECT_TRUE(column().leavingRows().isEmpty());
        EXPECT_EQ(panel->frame().height(), controller->view()->heightReporter()->reportedHeight())
            << "the panel fits the settled list";
        expectSoundFrame(before, QStringLiteral("settled"));
    }

    test::HUDViewTestState t;
    std::optional<HUDWindowController> controller;
    FloatingHUDPanel* panel = nullptr;
    std::optional<test::ManualAnimationClock> clock;
};

TEST_F(HUDMotionTest, ACueArrivingMovesEveryRowBetweenItsPlacesWithNothingOverAnotherOrCut)
{
    const qreal heightBefore = panel->frame().height();
    const test::RowPlaces before = test::RowPlaces::of(column(), rows());
    QPointer<QWidget> formerNewest = rows().front();
    t.driver->cue(t.cue(QStringLiteral("How will the pilot be measured, and by whom?")));
    settle();
    // The panel keeps at least its height, and grows as the rows reach down.
    EXPECT_GE(panel->frame().height(), heightBefore);
    // The former newest card is on its way out; its folded row comes in under the new card.
    ASSERT_EQ(rows().size(), 4);
    EXPECT_NE(qobject_cast<CollapsedCueRow*>(rows()[1]), nullptr);
    EXPECT_TRUE(column().leavingRows().contains(formerNewest.data()));
    playThrough(before, QStringLiteral("cue-arrives-mid-motion"), 80, true);
    EXPECT_TRUE(formerNewest.isNull()) << "the card that folded is gone";
}

// The panel shrinks with the room that closes: what stands below the list moves up with the rows, with no band of
// bare card left where the skipped row stood.
TEST_F(HUDMotionTest, ASkippedCueClosesItsRoomAndThePanelShrinksWithIt)
{
    struct Case {
        const char* name;
        bool newest; // else the last row, opened first
    };
    for (const Case& c : {Case{"the newest", true}, Case{"the last, opened", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.newest) {
            QTest::mouseClick(rows().back(), Qt::LeftButton);
            settle();
        }
        auto* skipped = qobject_cast<CueCard*>(c.newest ? rows().front() : rows().back());
        ASSERT_NE(skipped, nullptr);
        const QPointer<CueCard> guard(skipped);
        const qreal heightBefore = panel->frame().height();
        const test::RowPlaces before = test::RowPlaces::of(column(), rows());
        QTest::mouseClick(skipped->skipChip(), Qt::LeftButton);
        settle();
        EXPECT_GE(panel->frame().height(), heightBefore) << "the first frame shows the rows where they stood";
        playThrough(before, QStringLiteral("cue-skipped-mid-motion-%1").arg(c.newest ? "newest" : "last"), 80, true);
        EXPECT_TRUE(guard.isNull());
        EXPECT_LT(panel->frame().height(), heightBefore);
        t.driver->cue(t.cue(QStringLiteral("Who owns the follow-up?")));
        settle();
        clock->play(Motion::kListChangeMs);
        settle();
    }
}

TEST_F(HUDMotionTest, WhatTakesThePlaceOfListeningOrThinkingShowsFromTheFirstFrame)
{
    // No cues: the idle state ("Listening…") stands in the list's place.
    Motion::setDurationScale(0);
    for (const Suggestion& cue : t.state->suggestions()->items())
        t.state->cues()->dismiss(cue.id);
    settle();
    Motion::setDurationScale(1);
    ASSERT_TRUE(controller->view()->idleState()->isVisible());
    ASSERT_GT(drawnInCueArea(), 40);

    // The first cue: the list comes into view with its card whole, as the idle state goes.
    t.driver->cue(t.cue(QStringLiteral("Which of the three regions carries the target?")));
    settle();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_FALSE(Motion::isFading(rows().front()));
    EXPECT_FALSE(column().isGliding());
    expectNeverEmpty(QStringLiteral("first-cue-at-30ms"));
    Motion::setDurationScale(0);
    t.state->cues()->dismiss(t.state->suggestions()->items().front().id);
    settle();
    Motion::setDurationScale(1);

    // A question: "Thinking…" comes into view at once; its answer takes its place, the one fading as its room
    // closes while the other's opens.
    t.questionModel->replyHeld(QStringLiteral("They promised twelve percent growth, across all three regions."));
    t.state->cues()->askQuestion(QStringLiteral("What growth did they promise?"));
    settle();
    QWidget* thinking = list().thinkingRow();
    ASSERT_TRUE(thinking->isVisible());
    EXPECT_FALSE(Motion::isFading(thinking));
    const test::RowPlaces before = test::RowPlaces::of(column(), rows());
    ASSERT_TRUE(t.questionModel->releaseNext());
    settle();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_TRUE(column().leavingRows().contains(thinking));
    EXPECT_TRUE(Motion::isFading(thinking));
    expectSoundFrame(before, QStringLiteral("the answer's first frame"));
    expectNeverEmpty(QStringLiteral("answer-replaces-thinking-at-30ms"));
    EXPECT_FALSE(thinking->isVisible());
    EXPECT_TRUE(column().leavingRows().isEmpty());
    EXPECT_EQ(rows().front()->pos(), column().placeOf(rows().front()));

    // A question asked while the last answer still comes in: the "Thinking…" row is back at once, whole, and
    // takes clicks again.
    t.questionModel->replyHeld(QStringLiteral("Dana owns it."));
    t.state->cues()->askQuestion(QStringLiteral("Who owns the pilot?"));
    settle();
    ASSERT_TRUE(thinking->isVisible());
    t.questionModel->replyHeld(QStringLiteral("By Friday.")); // for the question after it
    ASSERT_TRUE(t.questionModel->releaseNext());
    settle();
    clock->play(60);
    ASSERT_TRUE(column().leavingRows().contains(thinking));
    t.state->cues()->askQuestion(QStringLiteral("By when?"));
    settle();
    clock->play(Motion::kListChangeMs * 2);
    settle();
    EXPECT_TRUE(thinking->isVisible());
    EXPECT_FALSE(column().leavingRows().contains(thinking));
    EXPECT_EQ(PaintOpacity::of(thinking), 1.0);
    EXPECT_FALSE(thinking->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(thinking->mask().isEmpty());
    EXPECT_LT(thinking->y(), rows().front()->y()) << "above the newest card";
    ASSERT_TRUE(t.questionModel->releaseNext());
    settle();
}

TEST_F(HUDMotionTest, WithMotionOffNothingMoves)
{
    Motion::setDurationScale(0);
    t.driver->cue(t.cue(QStringLiteral("A cue at once")));
    settle();
    EXPECT_FALSE(column().isGliding());
    EXPECT_TRUE(column().leavingRows().isEmpty());
    for (QWidget* row : rows()) {
        EXPECT_FALSE(Motion::isFading(row));
        EXPECT_EQ(row->pos(), column().placeOf(row));
        EXPECT_TRUE(row->mask().isEmpty());
    }
    EXPECT_TRUE(list().findChildren<QVariantAnimation*>().isEmpty());
    EXPECT_EQ(panel->frame().height(), controller->view()->heightReporter()->reportedHeight());
}

} // namespace
