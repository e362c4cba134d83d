/*
 * Tests the translation HUD: the controller's floating panel, shown only while translation is
 * enabled and the HUD flag is set, placed, remembered and fitted to its content; and the view
 * inside it, with its empty state, newest-first cards, language menu and motion. Each test gets a
 * HUDTestState fixture whose driver delivers translations as a session pipeline would and whose
 * clock stamps and ages them. Deliveries and flag changes take effect through queued events, so
 * the tests call settle() or waitUntil before checking. Tests that watch motion switch it on with
 * Motion::setDurationScale(1) and set it back to 0 before they end.
 */
#include "core/TranslationModel.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDCircleButton.h"
#include "hud/TranslationCard.h"
#include "hud/TranslationHUDView.h"
#include "hud/TranslationHUDWindowController.h"
#include "ui/AutoHeightScroll.h"
#include "ui/ChoiceTexts.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/PaintOpacity.h"
#include "ui/SpeakerPill.h"
#include "ui/WrappedText.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include "tests/hud/HUDTestState.h"
#include "tests/hud/MotionFrames.h"
#include "tests/ui/ManualAnimationClock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WheelInput.h"

#include <QAbstractButton>
#include <QLabel>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QTest>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class TranslationHUDTest : public ::testing::Test {
protected:
    // The fixture's application state, which every test and helper reads and changes.
    AppState& state() { return *m_fixture.state; }

    // Texts carry the number n and the time is the fixture clock's current wall time, so the
    // card's age reads "just now" until the clock is advanced.
    TranslatedUtterance translation(int n, Speaker speaker = Speaker::Them)
    {
        return TranslatedUtterance::make(speaker, QStringLiteral("Original %1").arg(n),
                                         QStringLiteral("Translation %1").arg(n), m_fixture.clock.wallNow());
    }

    // Numbers run from 1 to count and speakers alternate, odd numbers Them and even ones Me:
    // translations(3) gives Them 1, Me 2, Them 3.
    QList<TranslatedUtterance> translations(int count)
    {
        QList<TranslatedUtterance> rows;
        for (int i = 1; i <= count; ++i)
            rows.append(translation(i, i % 2 ? Speaker::Them : Speaker::Me));
        return rows;
    }

    // A session runs with exactly these translations listed, as its pipeline delivered them (a list already
    // shown is cleared first, as the user's Clear does).
    void setTranslations(const QList<TranslatedUtterance>& rows)
    {
        if (!state().translations()->isEmpty())
            state().clearSession();
        // Delivered in one go through the fixture's driver, in list order, oldest first.
        m_fixture.driver->translate(rows);
    }
    // Starts a session, or stops the running one (nothing was said: no debrief is asked for).
    void setRunning(bool running)
    {
        if (running) {
            m_fixture.driver->ensureRunning();
            return;
        }
        state().session()->stopSession();
        // Stopping can leave the session finalizing for a while; waiting for that to end keeps the
        // next case from seeing a half-stopped session.
        ASSERT_TRUE(test::waitUntil([&] { return !state().session()->isFinalizing(); }));
    }

    // Lets queued deliveries and layout run.
    static void settle()
    {
        // Several passes let events that were posted while an earlier pass ran be handled too,
        // such as a layout queued by a delivery.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // gtest builds the test class anew for each test, so every test starts with its own state,
    // driver, clock and settings store.
    test::HUDTestState m_fixture;
};

TEST_F(TranslationHUDTest, ThePanelIsOnScreenOnlyWhileBothFlagsHold)
{
    struct Case {
        bool enabled;
        bool visible;
    };
    // All four combinations of translation enabled and HUD visible.
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& start : cases) {
        state().settings()->setTranslationEnabled(start.enabled);
        state().setTranslationHUDVisible(start.visible);
        // Built after the start flags are set, so the controller reads them when it is made, not
        // through a change.
        TranslationHUDWindowController controller(state(), &state().settingsStore());
        FloatingHUDPanel* panel = controller.window();
        // The constructor alone never shows the panel, whatever the flags.
        EXPECT_FALSE(panel->isVisible()) << "shown before showWindow";

        controller.showWindow();
        // Decided at once, before any delivery.
        EXPECT_EQ(panel->isVisible(), start.enabled && start.visible) << start.enabled << start.visible;
        settle();
        EXPECT_EQ(panel->isVisible(), start.enabled && start.visible) << start.enabled << start.visible;

        // Every change of either flag applies without any further call.
        for (const Case& next : cases) {
            state().settings()->setTranslationEnabled(next.enabled);
            state().setTranslationHUDVisible(next.visible);
            settle();
            EXPECT_EQ(panel->isVisible(), next.enabled && next.visible)
                << start.enabled << start.visible << " then " << next.enabled << next.visible;
        }
    }
}

TEST_F(TranslationHUDTest, HidingAndShowingAgainKeepsFrameAndContent)
{
    state().settings()->setTranslationEnabled(true);
    state().setTranslationHUDVisible(true);
    setTranslations(translations(3));
    TranslationHUDWindowController controller(state(), &state().settingsStore());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
    settle();
    // Frame and card widgets are captured to prove that hiding neither moves the panel nor
    // rebuilds its cards.
    const QRectF frame = panel->frame();
    const QList<TranslationCard*> cards = controller.view()->cards();

    // The view's own close button.
    QTest::mouseClick(controller.view()->closeButton(), Qt::LeftButton);
    // The flag clears as soon as the click is handled; the panel itself hides only once settle()
    // has run the queued delivery.
    EXPECT_FALSE(state().translationHUDVisible());
    settle();
    EXPECT_FALSE(panel->isVisible());

    state().setTranslationHUDVisible(true);
    settle();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->frame(), frame);
    // The same card widgets, not just equal content: hiding kept the view as it was.
    EXPECT_EQ(controller.view()->cards(), cards);
}

TEST_F(TranslationHUDTest, StealthChangesAHiddenPanelAndLeavesItHidden)
{
    state().settings()->setTranslationEnabled(false);
    TranslationHUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    settle();
    // Stealth is switched on while the panel is hidden, because translation is disabled.
    state().settings()->setStealthMode(true);
    settle();
    // The panel takes stealth's sharing type and drops its shadow even though it is hidden, and
    // the change does not show it.
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(TranslationHUDTest, StartsLeftOfTheSuggestionHUDOrAtTheLeftMargin)
{
    struct Case {
        QRectF visible;
        QRectF frame;
    };
    // The expected frames follow the visible area. The top is its bottom minus 140 (875 - 140 =
    // 735, 840 - 140 = 700). x is 466 from its left edge (100 + 466 = 566) when it is wide enough.
    // For the 900-wide area it is the 12-point margin instead.
    const Case cases[] = {
        {QRectF(0, 0, 1440, 875), QRectF(466, 875 - 140, 500, 120)},
        {QRectF(0, 0, 900, 875), QRectF(12, 875 - 140, 500, 120)},
        {QRectF(100, 40, 1440, 800), QRectF(566, 840 - 140, 500, 120)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslationHUDWindowController::initialFrame(c.visible), c.frame);

    // Offscreen: an 800-point screen is narrower than 986.
    TranslationHUDWindowController controller(state());
    // Made without a store, the controller starts from the screen's own visible area: its bottom
    // 800 gives the top 800 - 140 = 660, at the margin.
    EXPECT_EQ(controller.window()->frame(), QRectF(12, 800 - 140, 500, 120));
}

TEST_F(TranslationHUDTest, ARememberedFrameIsRestoredAndKept)
{
    // The stored top 300 plus height 150 gives the bottom edge 450 that the checks below expect to
    // be kept.
    state().settingsStore().setValue(QStringLiteral("windowFrames/OstrevaneTranslationHUD"),
                                     QStringLiteral("100 300 480 150"));
    state().settings()->setTranslationEnabled(true);
    TranslationHUDWindowController controller(state(), &state().settingsStore());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    // Opened at the remembered place: its left and top edges (the height is the content's as soon as known).
    EXPECT_EQ(panel->frame().x(), 100);
    EXPECT_EQ(panel->frame().y() + panel->frame().height(), 450);
    // preferredTop holds that bottom edge, 450, not the stored top 300.
    EXPECT_EQ(panel->preferredTop(), 450);
    ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
    settle();
    // Fitted to the content under the remembered top edge.
    EXPECT_EQ(panel->frame().y() + panel->frame().height(), 450);
    EXPECT_EQ(panel->frame().x(), 100);
}

TEST_F(TranslationHUDTest, ItsLargestFrameHoldsAFullList)
{
    state().settings()->setTranslationEnabled(true);
    state().setTranslationHUDVisible(true);
    TranslationHUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
    // Read before any translation arrives, while the panel holds only the empty state.
    const QRectF largest = panel->largestFrame();
    EXPECT_EQ(largest.height(), TranslationHUDWindowController::kLargestContentHeight);
    // The largest frame ends at the same edge the panel keeps, so growing never moves that edge.
    EXPECT_EQ(largest.y() + largest.height(), *panel->preferredTop());

    setTranslations(translations(25));
    // settle() runs inside the condition, so each poll also lets the deliveries and the panel's
    // growth go on.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->frame().height() > 300;
    }));
    settle();
    EXPECT_TRUE(largest.contains(panel->frame())) << panel->frame().height();
    // Twenty-five rows fill the list, so the panel stands within 20 of the largest content height
    // and inside the largest frame.
    EXPECT_GE(panel->frame().height(), TranslationHUDWindowController::kLargestContentHeight - 20);
}

TEST_F(TranslationHUDTest, TheEmptyStateSaysWhyThereIsNothing)
{
    struct Case {
        bool enabled;
        bool running;
        QString icon;
        QString message;
    };
    // The disabled cases share one message whether or not a session runs; only when enabled does
    // running choose between waiting and the language sentence.
    const Case cases[] = {
        {false, false, QStringLiteral("speaker.slash"), QStringLiteral("Translation is turned off in Settings.")},
        {false, true, QStringLiteral("speaker.slash"), QStringLiteral("Translation is turned off in Settings.")},
        {true, false, QStringLiteral("waveform"),
         QStringLiteral("Translations into English appear here during a session.")},
        {true, true, QStringLiteral("waveform"), QStringLiteral("Waiting for speech…")},
    };
    // The language name is part of the sentence, so it is fixed before the cases are checked.
    state().settings()->setTranslationLanguage(QStringLiteral("English"));
    TranslationHUDView view(state(), [](int) {});
    view.resize(500, 300);
    view.show();
    for (const Case& c : cases) {
        state().settings()->setTranslationEnabled(c.enabled);
        // Each case sets its own running state, so the order of the rows does not matter.
        setRunning(c.running);
        settle();
        EXPECT_TRUE(view.emptyState()->isVisible());
        EXPECT_FALSE(view.list()->isVisible());
        EXPECT_EQ(view.emptyIcon()->symbol(), c.icon);
        EXPECT_EQ(view.emptyMessage()->text(), c.message);
    }

    // The language is part of the sentence.
    setRunning(false);
    state().settings()->setTranslationLanguage(QStringLiteral("Japanese"));
    settle();
    EXPECT_EQ(view.emptyMessage()->text(), QStringLiteral("Translations into Japanese appear here during a session."));

    // Cards take its place, whatever the flags; emptying the list brings it back.
    setTranslations(translations(1));
    state().settings()->setTranslationEnabled(false);
    settle();
    EXPECT_FALSE(view.emptyState()->isVisible());
    EXPECT_TRUE(view.list()->isVisible());
    ASSERT_EQ(view.cards().size(), 1);
    // A single card is the latest one and is drawn at full opacity.
    EXPECT_EQ(view.cards().front()->opacity(), 1.0);
    // Clearing needs no settle(): the empty state and the empty card list are checked at once.
    state().clearSession();
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_TRUE(view.cards().isEmpty());
}

TEST_F(TranslationHUDTest, TheNewestTwentyShowNewestFirstAndCardsAreKeptById)
{
    TranslationHUDView view(state(), [](int) {});
    view.resize(500, 300);
    view.show();
    const QList<TranslatedUtterance> rows = translations(25);
    setTranslations(rows);

    // Of the 25 rows only the newest 20 get cards.
    ASSERT_EQ(view.cards().size(), 20);
    for (int i = 0; i < 20; ++i) {
        const TranslationCard* card = view.cards().at(i);
        // Card i shows row 24 - i: card 0 is the 25th translation and card 19 the 6th, so rows 1
        // to 5 have no card.
        EXPECT_EQ(card->entry(), rows.at(24 - i)) << i;
        EXPECT_EQ(card->isLatest(), i == 0);
        EXPECT_EQ(card->opacity(), i == 0 ? 1.0 : TranslationCard::kOlderOpacity);
    }
    // Twenty cards are far taller than the list, which stops at its limit and scrolls.
    ASSERT_TRUE(test::waitUntil([&] { return view.list()->height() == TranslationHUDView::kListMaxHeightPx; }));
    EXPECT_GT(view.list()->contentHeight(), TranslationHUDView::kListMaxHeightPx);

    // A new translation: one new card on top, every other card the same widget one place down, the
    // oldest shown one gone.
    const QList<TranslationCard*> before = view.cards();
    // A QPointer turns null when its card is destroyed, which the last check below relies on.
    QPointer<TranslationCard> oldest = before.last();
    m_fixture.driver->translate(translation(26));
    ASSERT_EQ(view.cards().size(), 20);
    // A new widget heads the list; cards are kept by id, so the new id gets a new card.
    EXPECT_FALSE(before.contains(view.cards().front()));
    EXPECT_EQ(view.cards().front()->entry().originalText, QStringLiteral("Original 26"));
    // The former first 19 cards are the same widgets, each one place down.
    EXPECT_EQ(view.cards().mid(1), before.mid(0, 19));
    // The former latest card is dimmed now that it is no longer on top.
    EXPECT_EQ(view.cards().at(1)->opacity(), TranslationCard::kOlderOpacity);
    EXPECT_FALSE(oldest->isVisible());
    // Posting DeferredDelete events runs the deferred deletion, so a card only hidden so far is
    // destroyed and the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldest);
}

TEST_F(TranslationHUDTest, ACardPutsOriginalAndTranslationInTwoEqualWrappedColumns)
{
    TranslationHUDView view(state(), [](int) {});
    view.resize(500, 300);
    view.show();
    const QString longText = QStringLiteral("Wir sollten den Start im Mai halten und den Export auf Juli verschieben, "
                                            "damit das Team nicht überlastet wird und die Qualität stimmt.");
    // Them is delivered first, so the newest-first list puts Me at index 0 and Them at 1.
    setTranslations({TranslatedUtterance::make(Speaker::Them, longText, QStringLiteral("Keep May."),
                                               m_fixture.clock.wallNow()),
                     TranslatedUtterance::make(Speaker::Me, QStringLiteral("Ja."), QStringLiteral("Yes."),
                                               m_fixture.clock.wallNow())});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    ASSERT_EQ(view.cards().size(), 2);
    const TranslationCard* them = view.cards().at(1);
    const TranslationCard* me = view.cards().at(0);
    EXPECT_EQ(me->badge()->label(), QStringLiteral("ME"));
    EXPECT_EQ(them->badge()->label(), QStringLiteral("THEM"));
    EXPECT_EQ(me->badge()->color(), Theme::sky());
    EXPECT_EQ(them->badge()->color(), Theme::orange());
    // The older card is dimmed in paint: its badge is drawn at the card's opacity.
    EXPECT_NEAR(PaintOpacity::of(me->badge()), 1.0, 1e-9);
    EXPECT_NEAR(PaintOpacity::of(them->badge()), TranslationCard::kOlderOpacity, 1e-9);
    EXPECT_EQ(me->ageLabel()->text(), QStringLiteral("just now"));

    // Original and translation columns match within a pixel, and each is wider than 150 so that
    // neither is squeezed.
    EXPECT_NEAR(them->originalBlock()->width(), them->translationBlock()->width(), 1);
    EXPECT_GT(them->originalBlock()->width(), 150);
    // The long original wraps; both blocks grow to it, nothing is cut.
    const int lineHeight = them->originalLabel()->fontMetrics().lineSpacing();
    // The long German original needs at least three lines at this width, and the label is at least
    // as tall as its text needs.
    EXPECT_GE(them->originalLabel()->height(), 3 * lineHeight);
    EXPECT_GE(them->originalLabel()->height(),
              them->originalLabel()->heightForWidth(them->originalLabel()->width()));
    // Both blocks take the taller block's height, though the translation is one short line.
    EXPECT_EQ(them->originalBlock()->height(), them->translationBlock()->height());
    EXPECT_TRUE(them->originalLabel()->isSelectable());
    EXPECT_TRUE(them->translatedLabel()->isSelectable());
}

TEST_F(TranslationHUDTest, ALongUnbrokenTokenWrapsInsideItsColumn)
{
    TranslationHUDView view(state(), [](int) {});
    view.resize(500, 300);
    view.show();
    // One token too long for a column, with no space to break at.
    const QString id = QStringLiteral("INC-2024-0f3c9a7e5b1d4c2a9e8f1234567890abcdef0f3c9a7e5b1d4c2a9e8f12345678");
    setTranslations({TranslatedUtterance::make(Speaker::Them, QStringLiteral("Ticket ") + id,
                                               QStringLiteral("Ticket ") + id, m_fixture.clock.wallNow())});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    ASSERT_EQ(view.cards().size(), 1);
    const TranslationCard* card = view.cards().front();
    for (WrappedText* text : {card->originalLabel(), card->translatedLabel()}) {
        // Asserts first that the token is wider than the label; otherwise the test would prove
        // nothing.
        ASSERT_GT(text->fontMetrics().horizontalAdvance(id), text->width());
        EXPECT_GE(text->lineCountForWidth(text->width()), 2);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        // The label's right edge, mapped into the card, stays within the card, so the text never
        // pushes past it.
        EXPECT_LE(text->mapTo(card, QPoint(text->width(), 0)).x(), card->width());
    }
}

TEST_F(TranslationHUDTest, AgesAdvanceOnTheSessionTick)
{
    TranslationHUDView view(state(), [](int) {});
    setTranslations(translations(2));
    settle();
    ASSERT_EQ(view.cards().size(), 2);
    const TranslationCard* newest = view.cards().front();
    EXPECT_EQ(newest->ageLabel()->text(), QStringLiteral("just now"));
    // Advancing the fixture clock is what drives the session tick that relabels the ages.
    m_fixture.clock.advance(42s);
    settle();
    // The card is relabelled in place; the same widget stays on top.
    EXPECT_EQ(view.cards().front(), newest);
    EXPECT_EQ(newest->ageLabel()->text(), QStringLiteral("42s ago"));
    // Both translations were stamped with the same clock time, so both read 42 seconds.
    EXPECT_EQ(view.cards().at(1)->ageLabel()->text(), QStringLiteral("42s ago"));
}

TEST_F(TranslationHUDTest, ANewCardFadesInAndOlderCardsAreDimmedWithoutAnEffect)
{
    // A duration scale of 1 lets animations run at their full length.
    Motion::setDurationScale(1);
    TranslationHUDView view(state(), [](int) {});
    view.resize(500, 300);
    view.show();
    setTranslations(translations(2));
    settle();
    // The first delivery's fade must end first, so that only the new card is fading below.
    ASSERT_TRUE(test::waitUntil([&] { return !Motion::isFading(view.cards().front()); }, 2s));
    TranslationCard* former = view.cards().front();
    const int formerWas = former->y();
    m_fixture.driver->translate(translation(3));
    settle();
    TranslationCard* arriving = view.cards().front();
    EXPECT_TRUE(Motion::isFading(arriving));
    // Half way the card that was on top is between its old place and its new one, below the new card.
    const MovingColumn* column = view.cardColumn();
    ASSERT_TRUE(column->isGliding());
    // Every QVariantAnimation under the view is paused and set to half of kListChangeMs, freezing
    // the list change at its midpoint.
    for (QVariantAnimation* animation : view.findChildren<QVariantAnimation*>()) {
        animation->pause();
        animation->setCurrentTime(Motion::kListChangeMs / 2);
    }
    EXPECT_EQ(view.cards().at(1), former);
    // The former top card has moved down from where it stood but has not yet reached its place.
    EXPECT_LT(formerWas, former->y());
    EXPECT_LT(former->y(), column->placeOf(former).y());
    // No widget uses a graphics effect mid-motion; the fade and dimming are done in paint.
    for (const QWidget* widget : view.findChildren<QWidget*>())
        EXPECT_EQ(widget->graphicsEffect(), nullptr) << widget->metaObject()->className();
    // Saves a picture of the frozen midpoint and prints where it went.
    std::cout << "picture: " << test::HUDTestState::grab(view, QStringLiteral("translation-mid-motion")).toStdString()
              << "\n";
    // Setting every animation to its full length ends the change without waiting.
    for (QVariantAnimation* animation : view.findChildren<QVariantAnimation*>())
        animation->setCurrentTime(Motion::kListChangeMs);
    settle();
    EXPECT_FALSE(column->isGliding());
    EXPECT_FALSE(Motion::isFading(arriving));
    EXPECT_EQ(former->pos(), column->placeOf(former));
    // At rest the second card sits 10 below the bottom of the new top card.
    EXPECT_EQ(former->y(), arriving->height() + 10);
    for (TranslationCard* card : view.cards())
        EXPECT_EQ(card->graphicsEffect(), nullptr) << "dimmed in paint, not through an effect";
    EXPECT_EQ(view.cards().at(1)->opacity(), TranslationCard::kOlderOpacity);
    EXPECT_NEAR(PaintOpacity::of(view.cards().at(1)->originalLabel()), TranslationCard::kOlderOpacity, 1e-9);
    EXPECT_NEAR(view.cards().at(1)->ageLabel()->palette().color(QPalette::WindowText).alphaF(), 0.4 * 0.72, 0.01);
    // Motion goes back off so that later tests get no animations.
    Motion::setDurationScale(0);
}

TEST_F(TranslationHUDTest, ATranslationArrivingGrowsThePanelPaintedAndMovesTheCardsWithNothingOverAnother)
{
    state().settings()->setTranslationEnabled(true);
    state().setTranslationHUDVisible(true);
    setTranslations(translations(2));
    TranslationHUDWindowController controller(state(), &state().settingsStore());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
    settle();
    TranslationHUDView* view = controller.view();
    const MovingColumn& column = *view->cardColumn();
    // Rebuilt on each call, because a delivery changes which cards the view holds.
    const auto cards = [view] {
        const QList<TranslationCard*>& shown = view->cards();
        return QList<QWidget*>(shown.cbegin(), shown.cend());
    };
    // Held in an optional so it can be destroyed at the end of the test with reset().
    std::optional<test::ManualAnimationClock> clock(std::in_place);
    Motion::setDurationScale(1);
    const qreal heightBefore = panel->frame().height();
    // The cards' tops before the delivery, against which every frame below is judged.
    const test::RowPlaces before = test::RowPlaces::of(column, cards());

    // The panel grows at once, its new area painted in the same frame.
    m_fixture.driver->translate(translation(3));
    // The panel is taller at once, before any event is handled.
    EXPECT_GT(panel->frame().height(), heightBefore);
    ASSERT_TRUE(column.isGliding());
    // Each check looks at one frame of the panel, the view's card and the moving cards against
    // their former tops.
    test::expectSoundFrame(*panel, *view->card(), column, cards(), before, QStringLiteral("first frame"));
    for (QWidget* card : cards()) {
        // Only cards that were shown before have a former place; the new card is left out.
        if (before.tops.contains(card)) {
            EXPECT_EQ(column.shownRect(card).y(), before.tops.value(card)) << "where it stood, at first";
        }
    }
    constexpr int kStepMs = 20;
    // The manual clock is stepped 20 ms at a time and each frame is checked, up to just before
    // kListChangeMs.
    for (int ms = kStepMs; ms < Motion::kListChangeMs; ms += kStepMs) {
        clock->play(kStepMs);
        test::expectSoundFrame(*panel, *view->card(), column, cards(), before, QStringLiteral("at %1 ms").arg(ms));
        // The 80 ms frame is saved as a picture.
        if (ms == 80)
            test::saveFrame(*panel, QStringLiteral("translation-arrives-mid-motion"));
    }
    // One last step ends the list change.
    clock->play(kStepMs);
    settle();
    EXPECT_FALSE(column.isGliding());
    for (QWidget* card : cards()) {
        EXPECT_EQ(card->pos(), column.placeOf(card));
        // A settled card has no mask left from the motion.
        EXPECT_TRUE(card->mask().isEmpty());
    }
    test::expectSoundFrame(*panel, *view->card(), column, cards(), before, QStringLiteral("settled"));

    // With motion off a new card is at its place at once, and so are the others.
    Motion::setDurationScale(0);
    // With the scale at 0 the delivery places every card at once, with no glide.
    m_fixture.driver->translate(translation(4));
    EXPECT_FALSE(column.isGliding());
    for (QWidget* card : cards())
        EXPECT_EQ(card->pos(), column.placeOf(card));
    // The manual clock is destroyed once motion is back off.
    clock.reset();
}

TEST_F(TranslationHUDTest, TheLanguageMenuChecksTheCurrentNameAndWritesOnlyTheUsersChoice)
{
    // A name that is not on the menu's list.
    state().settings()->setTranslationLanguage(QStringLiteral("Klingon"));
    TranslationHUDView view(state(), [](int) {});
    // Counts every change signal from the settings, whoever made it.
    QSignalSpy writes(state().settings(), &AppSettings::translationLanguageChanged);

    const QList<QAction*> items = view.languageMenu()->actions();
    QStringList names;
    for (QAction* item : items)
        names.append(item->text());
    // The menu holds exactly the shared list of HUD languages, 25 names in that order.
    EXPECT_EQ(names, ChoiceTexts::hudLanguages());
    EXPECT_EQ(names.size(), 25);
    EXPECT_EQ(names.first(), QStringLiteral("English"));
    EXPECT_EQ(names.last(), QStringLiteral("Korean"));
    EXPECT_EQ(view.languageButton()->toolTip(), QStringLiteral("Pick target language"));

    // Only the current language carries a mark: no other item is even checkable (no empty boxes).
    auto checked = [&] {
        QStringList on;
        for (QAction* item : view.languageMenu()->actions()) {
            // An item is checkable exactly when it is checked, so unchecked items draw no empty
            // box.
            EXPECT_EQ(item->isCheckable(), item->isChecked()) << item->text().toStdString();
            if (item->isChecked())
                on.append(item->text());
        }
        return on;
    };
    // A stored name not on the list shows as it is, with nothing checked.
    EXPECT_EQ(view.languageButton()->text(), QStringLiteral("Klingon"));
    EXPECT_TRUE(checked().isEmpty());

    // Triggering the item is what a user's click does.
    items.at(names.indexOf(QStringLiteral("Japanese")))->trigger();
    EXPECT_EQ(state().settings()->translationLanguage(), QStringLiteral("Japanese"));
    EXPECT_EQ(view.languageButton()->text(), QStringLiteral("Japanese"));
    EXPECT_EQ(checked(), QStringList{QStringLiteral("Japanese")});
    // One write for the user's choice.
    EXPECT_EQ(writes.size(), 1);
    // Writing now and reading the INI file proves the choice reaches the store on disk.
    state().writeSettingsNow();
    EXPECT_EQ(QSettings(m_fixture.settingsPath(), QSettings::IniFormat).value(QStringLiteral("translationLanguage")),
              QStringLiteral("Japanese"));

    // Choosing the checked name again keeps it checked.
    items.at(names.indexOf(QStringLiteral("Japanese")))->trigger();
    // The repeated choice does not clear the check.
    EXPECT_EQ(checked(), QStringList{QStringLiteral("Japanese")});

    // A change from elsewhere moves the check and writes nothing back.
    writes.clear();
    state().settings()->setTranslationLanguage(QStringLiteral("german"));
    settle();
    EXPECT_TRUE(checked().isEmpty()); // names match case-sensitively
    state().settings()->setTranslationLanguage(QStringLiteral("German"));
    settle();
    // The two writes are the two calls above; had the view written back on the change, there would
    // be more.
    EXPECT_EQ(writes.size(), 2);
    EXPECT_EQ(checked(), QStringList{QStringLiteral("German")});
    EXPECT_EQ(view.languageButton()->text(), QStringLiteral("German"));
}

TEST_F(TranslationHUDTest, TheWheelOverTheLanguageButtonOrItsOpenMenuPicksNothing)
{
    state().settings()->setTranslationLanguage(QStringLiteral("German"));
    TranslationHUDView view(state(), [](int) {});
    view.resize(360, 200);
    view.show();
    settle();
    QSignalSpy writes(state().settings(), &AppSettings::translationLanguageChanged);
    // The menu is a plain menu on a button: a wheel over the closed button moves nothing.
    test::turnWheel(view.languageButton(), -3);
    test::turnWheel(view.languageButton(), 3);
    EXPECT_FALSE(view.languageMenu()->isVisible());
    // Opened, the wheel only moves through the names; a click chooses.
    QTest::mouseClick(view.languageButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return view.languageMenu()->isVisible(); }));
    test::turnWheel(view.languageMenu(), -3);
    // Closed without a click, so nothing is chosen.
    view.languageMenu()->close();
    settle();
    EXPECT_EQ(writes.size(), 0);
    EXPECT_EQ(state().settings()->translationLanguage(), QStringLiteral("German"));
}

// What the panel looks like: a dark card with rounded corners on a clear window, the empty state's symbol and
// sentence, then cards whose badges, blocks and texts show in their colours.
TEST_F(TranslationHUDTest, ThePictureShowsTheCardItsTextsAndTheSpeakersColours)
{
    state().settings()->setTranslationEnabled(true);
    state().settings()->setTranslationLanguage(QStringLiteral("English"));
    TranslationHUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
    settle();
    TranslationHUDView& view = *controller.view();
    // The panel's fill, the colour the shape and ink checks below are measured against.
    const QColor cardFill = Theme::hudPanelBackground();
    // The card's shape: clear beyond it and in its rounded corner, its dark fill inside, left of the header.
    auto checkShape = [&](const test::PanelPicture& picture) {
        QWidget* card = view.card();
        // The image's top-left corner lies outside the card, so it is fully transparent.
        EXPECT_EQ(picture.image.pixelColor(0, 0).alpha(), 0);
        // One pixel into the card sits in its rounded corner, less than half as opaque as the
        // fill.
        EXPECT_LT(picture.at(card, QPoint(1, 1)).alpha(), cardFill.alpha() / 2);
        // Six pixels in at half height is plain fill, left of the header.
        EXPECT_TRUE(test::nearColor(picture.at(card, QPoint(6, card->height() / 2)), cardFill))
            << picture.at(card, QPoint(6, card->height() / 2)).name(QColor::HexArgb).toStdString();
    };

    std::cout << "picture: " << test::HUDTestState::grab(*panel, QStringLiteral("translation-empty")).toStdString()
              << "\n";
    {
        const test::PanelPicture empty(*panel);
        checkShape(empty);
        // The numbers are counts of pixels that differ from the fill.
        EXPECT_GT(empty.inkOver(view.emptyIcon(), cardFill), 5) << "the waveform symbol is drawn";
        EXPECT_GT(empty.inkOver(view.emptyMessage(), cardFill), 100) << "the sentence is drawn";
    }

    // The Them translation is 90 seconds older, so the two cards differ in age and opacity.
    setTranslations(
        {TranslatedUtterance::make(Speaker::Them,
                                   QStringLiteral("Wir sollten den Start im Mai halten und den Export verschieben."),
                                   QStringLiteral("We should keep the May launch and postpone the export."),
                                   m_fixture.clock.wallNow().addSecs(-90)),
         TranslatedUtterance::make(Speaker::Me, QStringLiteral("Einverstanden."), QStringLiteral("Agreed."),
                                   m_fixture.clock.wallNow())});
    // The panel grows past 200 only once both cards are laid out.
    ASSERT_TRUE(test::waitUntil([&] { return panel->height() > 200; }));
    settle();
    std::cout << "picture: " << test::HUDTestState::grab(*panel, QStringLiteral("translation-cards")).toStdString()
              << "\n";
    {
        const test::PanelPicture cards(*panel);
        checkShape(cards);
        ASSERT_EQ(view.cards().size(), 2);
        const TranslationCard* me = view.cards().at(0);
        const TranslationCard* them = view.cards().at(1);
        // Each badge's word in its speaker's colour (the older card's too, only fainter).
        EXPECT_NEAR(cards.mostVivid(me->badge()).hsvHueF(), Theme::sky().hsvHueF(), 0.04);
        EXPECT_NEAR(cards.mostVivid(them->badge()).hsvHueF(), Theme::orange().hsvHueF(), 0.04);
        // The translation's caption in mint, its text in white; the original's text too.
        EXPECT_NEAR(cards.mostVivid(me->translationBlock()).hsvHueF(), Theme::mint().hsvHueF(), 0.04);
        EXPECT_GT(cards.inkOver(me->translatedLabel(), cardFill), 30);
        EXPECT_GT(cards.inkOver(them->translatedLabel(), cardFill), 200);
        EXPECT_GT(cards.inkOver(them->originalLabel(), cardFill), 200);
        // The older card is drawn fainter: its translation's text is darker at its lightest.
        auto lightest = [&](const QWidget* label) {
            int gray = 0;
            cards.forEachPixel(label, [&](const QColor& color) { gray = std::max(gray, qGray(color.rgb())); });
            return gray;
        };
        // The older card's lightest translation pixel is at least 30 grey levels darker than the
        // newest card's.
        EXPECT_LT(lightest(them->translatedLabel()), lightest(me->translatedLabel()) - 30);
    }

    // The language menu, open: a check mark beside the current language only.
    QMenu* menu = view.languageMenu();
    // Opened at the top-left of the screen, so it is shown on its own and can be grabbed.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    std::cout << "picture: " << test::HUDTestState::grab(*menu, QStringLiteral("translation-language-menu")).toStdString()
              << "\n";
    // Dark like the panel it opens over, whatever the desktop's colours: its background near the
    // right edge, beside the items' texts.
    const QImage picture = menu->grab().toImage();
    // A pixel 6 from the right edge at half height is menu background, and its grey is below 90.
    EXPECT_LT(qGray(picture.pixel(picture.width() - 6, picture.height() / 2)), 90);
    menu->hide();
}

} // namespace
