#include "core/LiveActivity.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/PanelFit.h"
#include "hud/AudioMeters.h"
#include "hud/CapsuleLabel.h"
#include "ui/ElidedLabel.h"
#include "hud/HUDStartStopButton.h"
#include "hud/HUDView.h"
#include "hud/SymbolButton.h"
#include "hud/HUDWindowController.h"
#include "platform/ScreenCoordinates.h"
#include "hud/CueList.h"
#include "ui/ContentHeightReporter.h"
#include "ui/RoundedPanel.h"
#include "ui/WrapAnywhereLabel.h"
#include "core/ApiKeys.h"
#include "core/CueBoard.h"

#include "tests/hud/HUDViewTestState.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <iostream>

#include <gtest/gtest.h>

using namespace ostrevane;
using test::settle;

namespace {

class HUDWindowControllerTest : public ::testing::Test {
protected:
    AppState& state() { return *t.state; }
    test::HUDViewTestState t;
};

TEST_F(HUDWindowControllerTest, MadeHiddenWithTheStealthRuleApplied)
{
    state().settings()->setStealthMode(true);
    HUDWindowController controller(state());
    FloatingHUDPanel* panel = controller.window();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_NE(controller.view(), nullptr);
    EXPECT_EQ(panel->frame().width(), 440);
}

TEST_F(HUDWindowControllerTest, VisibilityFollowsHudVisibleAfterShowing)
{
    state().setHudVisible(false);
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    EXPECT_TRUE(panel->isVisible()) << "shown by showWindow";
    settle();
    EXPECT_FALSE(panel->isVisible()) << "ordered out on the first delivery";

    state().setHudVisible(true);
    settle();
    EXPECT_TRUE(panel->isVisible());
    const QRectF frame = panel->frame();
    state().setHudVisible(false);
    settle();
    EXPECT_FALSE(panel->isVisible());

    // Stealth while hidden: sharing and shadow change, the panel stays hidden.
    state().settings()->setStealthMode(true);
    settle();
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_FALSE(panel->isVisible());

    state().setHudVisible(true);
    settle();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->frame(), frame);
}

TEST_F(HUDWindowControllerTest, OpensAtTheSavedFrameAndFitsUnderItsTop)
{
    state().settingsStore().setValue(QStringLiteral("windowFrames/OstrevaneSuggestionHUD"),
                                     QStringLiteral("120 140 440 180"));
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    EXPECT_EQ(panel->frame().x(), 120);
    ASSERT_TRUE(panel->preferredTop().has_value());
    EXPECT_EQ(*panel->preferredTop(), 320);

    // The content's height arrives: the panel takes it under the same top edge.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->wantedContentHeight().has_value();
    }));
    const int reported = controller.view()->heightReporter()->reportedHeight();
    EXPECT_GT(reported, 0);
    EXPECT_EQ(panel->frame().height(), std::max<qreal>(reported, kMinimumPanelHeight));
    EXPECT_EQ(panel->frame().y() + panel->frame().height(), 320);
}

TEST_F(HUDWindowControllerTest, CloseHidesThePanel)
{
    HUDWindowController controller(state());
    controller.showWindow();
    controller.close();
    EXPECT_FALSE(controller.window()->isVisible());
}

} // namespace

namespace {

TEST_F(HUDWindowControllerTest, APanelOfItsOwnNameWithTheShadowOfTheCardOffWithStealth)
{
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    // Only the control window goes by the program's name.
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Suggestion HUD"));
    EXPECT_TRUE(panel->keepsPinnedCuesClear());
    // Black at 55 %, spread 30, 14 down, under the card's 16-px corners.
    const ShadowPainter::Spec& shadow = panel->shadowPainter().spec();
    EXPECT_EQ(shadow.color, QColor::fromRgbF(0, 0, 0, 0.55f));
    EXPECT_EQ(shadow.blurRadius, 30);
    EXPECT_EQ(shadow.offset, QPointF(0, 14));
    EXPECT_EQ(shadow.cornerRadius, 16);
    EXPECT_EQ(panel->shadowPainter().margins(), QMargins(30, 16, 30, 44));
    // The window takes that room, but for what would pass the screen's right edge, 20 px from the card there.
    const QMargins band(30, 16, 20, 44);
    EXPECT_EQ(panel->shadowMargins(), band);

    state().settings()->setStealthMode(true);
    settle();
    EXPECT_EQ(panel->shadowMargins(), QMargins());
    state().settings()->setStealthMode(false);
    settle();
    EXPECT_EQ(panel->shadowMargins(), band);
}

TEST_F(HUDWindowControllerTest, ThePanelIsNeverNarrowerThanItsFullestHeader)
{
    // The fullest header: running, both sources failed (two warning chips), the wand and Stop.
    t.driver->start();
    t.driver->capture(false, false);
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->wantedContentHeight().has_value();
    }));
    HUDView* view = controller.view();

    // The user drags the left edge far to the right.
    const QPoint edge(panel->shadowMargins().left() + 2, panel->shadowMargins().top() + 60);
    const QPoint start = panel->mapToGlobal(edge);
    QTest::mousePress(panel->windowHandle(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(panel->windowHandle(), panel->mapFromGlobal(start + QPoint(400, 0)));
    QTest::mouseRelease(panel->windowHandle(), Qt::LeftButton, {}, panel->mapFromGlobal(start + QPoint(400, 0)));
    settle();
    EXPECT_EQ(panel->frame().width(), view->minimumSizeHint().width());

    // Nothing in the header overlaps, and nothing is cut.
    const QList<QWidget*> items = {view->nameLabel(), view->elapsedPill(), view->audioMeters(), view->wandButton(),
                                   view->startStopButton()};
    for (QWidget* item : items) {
        ASSERT_TRUE(item->isVisibleTo(view));
        EXPECT_GE(item->width(), item->sizeHint().width()) << item->metaObject()->className();
        EXPECT_LE(item->mapTo(view, QPoint(item->width(), 0)).x(), view->width() - 14);
    }
    for (qsizetype i = 1; i < items.size(); ++i)
        EXPECT_LE(items[i - 1]->geometry().right(), items[i]->geometry().left()) << i;
    EXPECT_EQ(view->nameLabel()->shownText(), QStringLiteral("Ostrevane"));
    view->grab().save(QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                          .filePath(QStringLiteral("hud-narrowest.png")));
}

} // namespace

namespace {

TEST_F(HUDWindowControllerTest, ItsLargestFrameHoldsTheFullestSessionCardUnderItsTop)
{
    // The fullest header: running, both sources failed, the wand and Stop.
    t.driver->start();
    t.driver->capture(false, false);
    t.driver->say(Utterance::make(Speaker::Them, QStringLiteral("Hello"), t.clock.wallNow()));
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    const QRectF visible = *primaryAvailableDesignRect();
    // Near the top of the screen (design coordinates count upwards).
    panel->setFrame(QRectF(100, visible.y() + visible.height() - 200, 440, 180));
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->wantedContentHeight().has_value();
    }));
    const QSizeF fullest = HUDWindowController::kLargestContentSize;
    const qreal top = *panel->preferredTop();
    const QRectF largest = panel->largestFrame();
    EXPECT_EQ(largest, QRectF(100, top - fullest.height(), std::max(panel->frame().width(), fullest.width()),
                              fullest.height()));

    // The fullest card of a session: more cues than the list shows, each long, and the live caption.
    QList<Suggestion> cues;
    for (int n = 0; n < 12; ++n) {
        cues.append(t.cue(QStringLiteral("Ask how the rollout went in the other regions before you commit to a date "
                                         "for this one, and who signed it off %1").arg(n),
                          CueKind::Move, QStringLiteral("How did the rollout go elsewhere, and who approved it?")));
    }
    t.driver->cues(cues);
    state().live()->setCaption(Speaker::Them, QStringLiteral("so we could ship in March if the review goes well, "
                                                             "but the other team has to agree first"), false);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->frame().height() > 500;
    }));
    settle();
    // Where the panel said it would reach holds it; and the estimate stays close, so a fuller header or a
    // longer list in the view has to bring a larger one.
    EXPECT_TRUE(largest.contains(panel->frame()))
        << panel->frame().x() << " " << panel->frame().width() << " x " << panel->frame().height();
    EXPECT_GE(panel->frame().height(), fullest.height() - 60);
    EXPECT_LE(controller.view()->minimumSizeHint().width(), fullest.width());
    EXPECT_GE(controller.view()->minimumSizeHint().width(), fullest.width() - 30);

    // A panel low on the screen grows upwards from the bottom of the visible area, as a fit pushes it; one
    // at the right edge that would pass it when it widens is moved onto the screen.
    panel->setFrame(QRectF(visible.right() - 450, visible.y() + 50, 440, 180));
    EXPECT_EQ(panel->largestFrame(),
              QRectF(visible.right() - fullest.width(), visible.y(), fullest.width(), fullest.height()));
}

} // namespace

namespace {

TEST_F(HUDWindowControllerTest, ALongNoticeWrapsInsideTheHUDWhichKeepsItsWidthBeforeAndAfter)
{
    using namespace std::chrono_literals;
    t.driver->start();
    t.driver->cues(t.cues(3));
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->wantedContentHeight().has_value();
    }));
    settle();
    HUDView* view = controller.view();
    const qreal width = panel->frame().width();
    const int cardWidth = view->card()->width();
    ASSERT_GE(width, 440);
    const auto cueRowsFitTheCard = [&] {
        for (QWidget* row : view->cueList()->rows())
            EXPECT_LE(row->mapTo(view->card(), QPoint(row->width(), 0)).x(), cardWidth - 14);
    };

    // A key pasted with a tab inside and saved as the Advanced tab saves it: refused, and the HUD says why in
    // the notice the save shows.
    state().keys()->setOpenRouterKey(QStringLiteral("sk-or-v1-abc\tdef"));
    const Result<void> saved = test::run(state().saveAPIKeys());
    ASSERT_FALSE(saved);
    const QString notice = QStringLiteral("Keys not saved: ") + saved.error().description;
    ASSERT_TRUE(notice.startsWith(QStringLiteral("Keys not saved: The OpenRouter key has a line break")));
    state().cues()->showNotice(notice);
    settle();
    ASSERT_TRUE(view->toastRow()->isVisibleTo(view));
    EXPECT_EQ(view->toastText()->text(), notice);
    EXPECT_EQ(panel->frame().width(), width) << "the notice wraps instead of widening the HUD";
    EXPECT_EQ(view->card()->width(), cardWidth);
    const int line = QFontMetrics(view->toastText()->font()).height();
    EXPECT_GE(view->toastText()->height(), 3 * line) << "on several lines";
    EXPECT_LE(view->toastText()->mapTo(view->card(), QPoint(view->toastText()->width(), 0)).x(), cardWidth - 14);
    EXPECT_EQ(view->toastText()->height(), view->toastText()->heightForWidth(view->toastText()->width()))
        << "every line shown";
    EXPECT_EQ(panel->frame().height(), view->heightReporter()->reportedHeight()) << "the panel takes the lines";
    cueRowsFitTheCard();
    const QString picture =
        QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath())).filePath(QStringLiteral("hud-long-notice.png"));
    EXPECT_TRUE(panel->grab().save(picture));
    std::cout << "picture: " << picture.toStdString() << "\n";

    // The notice goes: the HUD stays as wide as it was, its cues laid out on the card of that width.
    t.clock.advance(1700ms);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !view->toastRow()->isVisibleTo(view);
    }));
    settle();
    EXPECT_EQ(panel->frame().width(), width);
    EXPECT_EQ(view->card()->width(), cardWidth);
    EXPECT_EQ(panel->frame().height(), view->heightReporter()->reportedHeight());
    cueRowsFitTheCard();
}

} // namespace
