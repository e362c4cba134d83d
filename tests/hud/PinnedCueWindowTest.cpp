/*
 * Tests for the panels that each show one pinned cue: pinning through the cue board makes a
 * PinnedCueWindowController, kept in the board's pinnedWindows under the cue's id, whose panel
 * opens at the board's next origin and is then fitted to its card's height under the same top
 * edge. The fixture's fake clock, clipboard and held cue-model replies drive the Copy feedback,
 * rewording and stealth checks. Most tests pin through pinAndSettle, which waits for the window to
 * be exposed and its wanted content height to arrive before any frame or picture is measured.
 */
#include "core/CueBoard.h"
#include "core/SessionController.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDCircleButton.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"
#include "hud/PinnedCueView.h"
#include "hud/PinnedCueWindowController.h"
#include "platform/ScreenCoordinates.h"
#include "ui/AutoHeightScroll.h"
#include "ui/ChipButton.h"
#include "ui/ContentHeightReporter.h"
#include "ui/CueTextBlock.h"
#include "ui/KindPill.h"
#include "ui/Theme.h"

#include "tests/hud/HUDTestState.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Held reply for the reword test: one move cue whose text and script replace the pinned cue's in
// its panel.
const QString kRewordReply =
    QStringLiteral(R"({"cues":[{"kind":"move","text":"Name the trade-off","script":"We can ship in May if we drop the export."}]})");

class PinnedCueWindowTest : public ::testing::Test {
protected:
    AppState& state() { return *m_fixture.state; }

    // The cast assumes every window the board keeps for a pinned id is a
    // PinnedCueWindowController.
    PinnedCueWindowController& controller(const QUuid& id)
    {
        return static_cast<PinnedCueWindowController&>(*state().cues()->pinnedWindows().at(id));
    }

    // Pins `cue` and waits until its panel has taken its content's height.
    PinnedCueWindowController& pinAndSettle(const Suggestion& cue)
    {
        state().cues()->pin(cue);
        PinnedCueWindowController& pinned = controller(cue.id);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pinned.window()));
        EXPECT_TRUE(test::waitUntil([&] { return pinned.window()->wantedContentHeight().has_value(); }));
        // One more pass of events lets the fit the height triggered reach the frame before the
        // caller measures it.
        QCoreApplication::processEvents();
        return pinned;
    }

    test::HUDTestState m_fixture;
};

TEST_F(PinnedCueWindowTest, PanelsOpenWhereTheBoardSaysAndKeepTheirTopWhenFitted)
{
    const Suggestion first = m_fixture.cue(CueKind::Question, QStringLiteral("Who signs off on the budget?"));
    const Suggestion second = m_fixture.cue(CueKind::Answer, QStringLiteral("Forty per cent of revenue."));
    // Used to turn design frames, which count upwards, into Qt's top-down window geometry.
    const qreal screenHeight = primaryScreenHeight();

    for (const Suggestion& cue : {first, second}) {
        // The origin is read before pinning, as the new panel is expected to open exactly there.
        const QPointF origin = state().cues()->nextPinnedOrigin();
        state().cues()->pin(cue);
        PinnedCueWindowController& pinned = controller(cue.id);
        FloatingHUDPanel* panel = pinned.window();
        ASSERT_NE(panel, nullptr);
        // Before it is fitted, a pinned panel has the size 340 x 220 at that origin.
        const QRectF designFrame(origin, QSizeF(340, 220));
        EXPECT_EQ(panel->frame(), designFrame);
        const QRect expected = qtRectFromDesign(designFrame, screenHeight).toRect();
        // The window holds the card and the room its shadow takes around it.
        EXPECT_EQ(panel->geometry().marginsRemoved(panel->shadowMargins()), expected);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(pinned.view()->textBlock()->textLabel()->text(), cue.text);

        // Fitted to the card's height under the same top edge.
        ASSERT_TRUE(test::waitUntil([&] { return panel->wantedContentHeight().has_value(); }));
        QCoreApplication::processEvents();
        QWidget* card = pinned.view()->card();
        const QRect cardArea = panel->geometry().marginsRemoved(panel->shadowMargins());
        EXPECT_EQ(cardArea.topLeft(), expected.topLeft());
        // After the fit the card area keeps its top left and takes the card's natural height at
        // its width, which is less than the 220 it opened with.
        EXPECT_EQ(cardArea.height(), ContentHeightReporter::naturalHeight(card, card->width()));
        EXPECT_LT(cardArea.height(), 220);
    }
    // Offscreen the screen is 800 x 800: the first panel 414 + 340 in from the right; the second's usual
    // place, at the left limit and 18 lower, would cover the first: it opens below it.
    const QRectF firstFrame = controller(first.id).window()->frame();
    const QRectF secondFrame = controller(second.id).window()->frame();
    EXPECT_EQ(qtRectFromDesign(firstFrame, screenHeight).toRect().topLeft(), QPoint(46, 60));
    EXPECT_EQ(secondFrame.x(), 12);
    // Design y counts upwards, so the second panel's top edge (y + height) lies 14 below the first
    // panel's bottom y.
    EXPECT_EQ(secondFrame.y() + secondFrame.height(), firstFrame.y() - 14) << "14 below the first panel as fitted";
    EXPECT_FALSE(firstFrame.intersects(secondFrame));
}

TEST_F(PinnedCueWindowTest, PanelsOpenClearOfBothHUDsWhereverTheyAre)
{
    state().settings()->setTranslationEnabled(true);
    HUDWindowController hud(state());
    TranslationHUDWindowController translation(state(), &state().settingsStore());
    hud.showWindow();
    translation.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.window()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation.window()));
    // Both HUDs must have taken their fitted heights before pinning, so the frames the new panels
    // keep clear of are final.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return hud.window()->wantedContentHeight() && translation.window()->wantedContentHeight();
    }));

    for (const char* text : {"one", "two"}) {
        const Suggestion cue = m_fixture.cue(CueKind::Question, QString::fromLatin1(text));
        state().cues()->pin(cue);
        const QRectF frame = controller(cue.id).window()->frame();
        EXPECT_FALSE(frame.intersects(hud.window()->frame())) << text;
        EXPECT_FALSE(frame.intersects(translation.window()->frame())) << text;
    }

    // Moved elsewhere, the HUD frees the place it held: the next panel may open there.
    state().cues()->unpinAll();
    // The usual first place on the 800-high offscreen screen: x 46 and a top 60 below the screen's
    // top, so y = 800 − 60 − 220 = 520 for a 220-high panel.
    const QRectF usual(46, 800 - 60 - 220, 340, 220);
    // The HUD moves off that place and the translation HUD is ordered out, so neither blocks the
    // usual origin.
    hud.window()->setFrame(QRectF(420, 20, 360, 200));
    translation.window()->orderOut();
    const Suggestion cue = m_fixture.cue(CueKind::Move, QStringLiteral("three"));
    state().cues()->pin(cue);
    EXPECT_EQ(controller(cue.id).window()->frame().topLeft(), usual.topLeft());
}

TEST_F(PinnedCueWindowTest, TheCloseButtonUnpinsAndReleasesItsOwnPanel)
{
    const Suggestion cue = m_fixture.cue(CueKind::Move, QStringLiteral("Bring up the deadline"));
    PinnedCueWindowController& pinned = pinAndSettle(cue);
    QPointer<FloatingHUDPanel> panel = pinned.window();
    QPointer<PinnedCueView> view = pinned.view();
    EXPECT_EQ(view->closeButton()->toolTip(), QStringLiteral("Close this pinned cue"));

    QTest::mouseClick(view->closeButton(), Qt::LeftButton);

    // The board forgets the cue and its window at once, while the panel is only hidden; its
    // QPointers go null only when the deferred deletes are sent.
    EXPECT_TRUE(state().cues()->pinnedSuggestions().isEmpty());
    EXPECT_TRUE(state().cues()->pinnedWindows().empty());
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
    EXPECT_FALSE(view);
}

TEST_F(PinnedCueWindowTest, ARebuildReopensEveryPanelWhereItWasWithWhatItShowed)
{
    const Suggestion moved = m_fixture.cue(CueKind::Question, QStringLiteral("Moved by the user"));
    const Suggestion stayed = m_fixture.cue(CueKind::Answer, QStringLiteral("Left where it opened"));
    pinAndSettle(moved);
    pinAndSettle(stayed);
    // A frame the user could have dragged to; its top edge is 300 + 150 = 450.
    const QRectF movedFrame(200, 300, 340, 150);
    controller(moved.id).window()->setFrame(movedFrame);
    const QRectF stayedFrame = controller(stayed.id).window()->frame();
    QPointer<FloatingHUDPanel> oldPanel = controller(moved.id).window();

    // The rebuild replaces every panel: the old one goes on the deferred-delete pass, and each new
    // one must open at the frame last held.
    state().rebuildPinnedCues();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(oldPanel);

    PinnedCueWindowController& reopened = controller(moved.id);
    EXPECT_NE(reopened.window(), nullptr);
    EXPECT_TRUE(reopened.window()->isVisible());
    EXPECT_EQ(reopened.window()->frame(), movedFrame);
    EXPECT_EQ(reopened.view()->textBlock()->textLabel()->text(), moved.text);
    EXPECT_EQ(controller(stayed.id).window()->frame(), stayedFrame);
    // Fitted again under the top edge it was given.
    ASSERT_TRUE(test::waitUntil([&] { return reopened.window()->wantedContentHeight().has_value(); }));
    QCoreApplication::processEvents();
    // The fit after the rebuild keeps the top edge at 450 whatever height the card now wants.
    EXPECT_EQ(reopened.window()->frame().y() + reopened.window()->frame().height(), 450);
}

TEST_F(PinnedCueWindowTest, ChipsFollowTheKind)
{
    struct Case {
        CueKind kind;
        bool reword;
    };
    // Question and Move cues show Reword; an Answer does not.
    for (const Case& c : {Case{CueKind::Question, true}, Case{CueKind::Move, true}, Case{CueKind::Answer, false}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Suggestion cue = m_fixture.cue(c.kind, QStringLiteral("A cue"));
        PinnedCueView& view = *pinAndSettle(cue).view();
        EXPECT_EQ(view.kindPill()->kind(), c.kind);
        EXPECT_TRUE(view.kindPill()->isPinned());
        EXPECT_EQ(view.copyChip()->label(), QStringLiteral("Copy"));
        EXPECT_EQ(view.copyChip()->iconName(), QStringLiteral("doc.on.doc"));
        EXPECT_EQ(view.copyChip()->tint(), Theme::kindColor(c.kind));
        EXPECT_TRUE(view.copyChip()->isProminent());
        EXPECT_EQ(view.copyChip()->toolTip(), QStringLiteral("Copy script (or text) to clipboard"));
        EXPECT_EQ(view.rewordChip()->isVisible(), c.reword);
    }
}

TEST_F(PinnedCueWindowTest, CopyPutsTheCopyTextOnTheClipboardAndSaysCopiedForOneAndAHalfSeconds)
{
    struct Case {
        std::optional<QString> script;
        QString copied;
    };
    // A script with text is copied trimmed; a script of whitespace only, like no script, falls
    // back to the cue's text, copied untrimmed.
    const Case cases[] = {
        {QStringLiteral("  \n We could ship in May. \n"), QStringLiteral("We could ship in May.")},
        {QStringLiteral(" \n\t "), QStringLiteral(" The text, untrimmed ")},
        {std::nullopt, QStringLiteral(" The text, untrimmed ")},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the copies counted below belong to this cue alone.
        m_fixture.desktop.copied.clear();
        const Suggestion cue = m_fixture.cue(CueKind::Move, QStringLiteral(" The text, untrimmed "), c.script);
        PinnedCueView& view = *pinAndSettle(cue).view();
        ChipButton* copy = view.copyChip();

        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(m_fixture.desktop.copied, QStringList{c.copied});
        EXPECT_EQ(copy->label(), QStringLiteral("Copied"));
        EXPECT_EQ(copy->iconName(), QStringLiteral("checkmark"));
        // The cue stays pinned, its panel open.
        EXPECT_TRUE(state().cues()->pinnedSuggestions().contains(cue.id));
        EXPECT_TRUE(view.isVisible());

        // A second press a second later does not put the end off.
        m_fixture.clock.advance(1s);
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(m_fixture.desktop.copied.size(), 2);
        EXPECT_EQ(copy->label(), QStringLiteral("Copied"));
        // The Copied label runs 1.5 s from the first press: at 1 s + 499 ms it still shows, one
        // millisecond later it is back to Copy.
        m_fixture.clock.advance(499ms);
        EXPECT_EQ(copy->label(), QStringLiteral("Copied"));
        m_fixture.clock.advance(1ms);
        EXPECT_EQ(copy->label(), QStringLiteral("Copy"));
        EXPECT_EQ(copy->iconName(), QStringLiteral("doc.on.doc"));
        // Unpinning closes this panel, so the next case pins a fresh one.
        state().cues()->unpinAll();
    }
}

TEST_F(PinnedCueWindowTest, RewordingThroughThePanelShowsTheNewCueInPlace)
{
    // Without a session the chip says why it cannot be used.
    {
        PinnedCueView& idle = *pinAndSettle(m_fixture.cue(CueKind::Question, QStringLiteral("Idle"))).view();
        EXPECT_FALSE(idle.rewordChip()->isEnabled());
        EXPECT_EQ(idle.rewordChip()->toolTip(), QStringLiteral("Rewording needs a running session"));
    }

    // A session start closes every pinned panel; a cue pinned during the session can be reworded.
    state().session()->startSession();
    ASSERT_TRUE(state().session()->isRunning());
    // Deferred deletes run so the panels the start closed are gone before the next pin.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const Suggestion cue = m_fixture.cue(CueKind::Question, QStringLiteral("Ask about the budget"),
                                         QStringLiteral("How much is there?"));
    PinnedCueWindowController& pinned = pinAndSettle(cue);
    PinnedCueView& view = *pinned.view();
    ChipButton* reword = view.rewordChip();
    EXPECT_TRUE(reword->isEnabled());
    EXPECT_EQ(reword->label(), QStringLiteral("Reword"));
    EXPECT_EQ(reword->iconName(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_EQ(reword->toolTip(), QStringLiteral("Ask for a different phrasing"));

    // The model holds this reply until releaseNext, so the chip can be checked while the reword is
    // in flight.
    m_fixture.cueModel->replyHeld(kRewordReply);
    QTest::mouseClick(reword, Qt::LeftButton);
    // While rewording, the chip shows Rewording… with no icon and takes no more presses.
    EXPECT_EQ(reword->label(), QStringLiteral("Rewording…"));
    EXPECT_TRUE(reword->iconName().isEmpty());
    EXPECT_FALSE(reword->isEnabled());
    ASSERT_FALSE(m_fixture.cueModel->calls().isEmpty());
    // The request sent to the model carries the pinned cue's text.
    EXPECT_TRUE(m_fixture.cueModel->calls().back().user.contains(QStringLiteral("Ask about the budget")));

    ASSERT_TRUE(m_fixture.cueModel->releaseNext());
    // The reword is done once the board has no cue left being reworded.
    ASSERT_TRUE(test::waitUntil([&] { return state().cues()->rewordingIDs().isEmpty(); }));

    // Same panel, same key, the new cue's text, kind and colour.
    EXPECT_EQ(&controller(cue.id), &pinned);
    EXPECT_EQ(view.textBlock()->textLabel()->text(), QStringLiteral("Name the trade-off"));
    EXPECT_EQ(view.current().kind, CueKind::Move);
    // The new cue has an id of its own, yet the panel stays under the key it was pinned with.
    EXPECT_NE(view.current().id, cue.id);
    EXPECT_EQ(view.kindPill()->kind(), CueKind::Move);
    EXPECT_EQ(view.copyChip()->tint(), Theme::kindColor(CueKind::Move));
    EXPECT_EQ(reword->label(), QStringLiteral("Reword"));
    EXPECT_TRUE(reword->isEnabled());

    QTest::mouseClick(view.copyChip(), Qt::LeftButton);
    // Copy now takes the script from the held reply.
    EXPECT_EQ(m_fixture.desktop.copied.last(), QStringLiteral("We can ship in May if we drop the export."));

    // The panel keeps its key: closing it unpins the cue it was opened for.
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(state().cues()->pinnedSuggestions().isEmpty());
}

TEST_F(PinnedCueWindowTest, StealthFollowsTheSettingWhileThePanelIsOpen)
{
    // Stealth is on before pinning, so the panel opens without sharing and without a shadow.
    state().settings()->setStealthMode(true);
    PinnedCueWindowController& pinned = pinAndSettle(m_fixture.cue(CueKind::Question, QStringLiteral("Stealthy")));
    FloatingHUDPanel* panel = pinned.window();
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());

    state().settings()->setStealthMode(false);
    // The shadow's return is awaited, then sharing is expected back at ReadOnly.
    ASSERT_TRUE(test::waitUntil([&] { return panel->hasShadow(); }));
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::ReadOnly);
}

TEST_F(PinnedCueWindowTest, ALongCueScrollsInsideAPanelOfBoundedHeight)
{
    QStringList lines;
    // Forty lines joined by spaces make one script far taller than the scroll may grow.
    for (int i = 0; i < 40; ++i)
        lines.append(QStringLiteral("Line %1 of a script that goes on and on.").arg(i));
    PinnedCueWindowController& pinned = pinAndSettle(
        m_fixture.cue(CueKind::Move, QStringLiteral("A long move"), lines.join(QLatin1Char(' '))));
    PinnedCueView& view = *pinned.view();
    // The scroll area stops growing at kScrollMaxHeightPx while its content stays taller, so the
    // script scrolls.
    ASSERT_TRUE(test::waitUntil([&] { return view.scroll()->height() == PinnedCueView::kScrollMaxHeightPx; }));
    QCoreApplication::processEvents();
    EXPECT_GT(view.scroll()->contentHeight(), PinnedCueView::kScrollMaxHeightPx);
    // The panel then fits the card, whose height the capped scroll bounds.
    ASSERT_TRUE(test::waitUntil([&] { return pinned.window()->frame().height() == view.card()->height(); }));
    EXPECT_LT(pinned.window()->frame().height(), 360 + 120);
}

// What a pinned panel looks like: a dark card with rounded corners on a clear window, the kind's pill and the Copy
// chip in the kind's colour, the cue's text (and a move's script) drawn, Reword dimmed while no session runs.
TEST_F(PinnedCueWindowTest, ThePictureShowsTheCardTheKindsColourAndTheTexts)
{
    const Suggestion move = m_fixture.cue(CueKind::Move, QStringLiteral("Anchor on the May launch"),
                                          QStringLiteral("If we hold the scope we ship in May; anything more moves us to "
                                                         "July, and I'd rather not."));
    const Suggestion answer = m_fixture.cue(CueKind::Answer, QStringLiteral("Revenue grew 40 % year on year."));
    const QColor cardFill = Theme::hudPanelBackground();
    for (const Suggestion& cue : {move, answer}) {
        SCOPED_TRACE(static_cast<int>(cue.kind));
        PinnedCueWindowController& pinned = pinAndSettle(cue);
        PinnedCueView& view = *pinned.view();
        std::cout << "picture: "
                  << test::HUDTestState::grab(*pinned.window(), cue.kind == CueKind::Move ? QStringLiteral("pinned-move")
                                                                                          : QStringLiteral("pinned-answer"))
                         .toStdString()
                  << "\n";
        const test::PanelPicture picture(*pinned.window());
        const QWidget* card = view.card();
        // The window's corner pixel is fully transparent: outside the card the window is clear.
        EXPECT_EQ(picture.image.pixelColor(0, 0).alpha(), 0);
        // One pixel in from the card's corner lies in the rounding, so it is less than half the
        // fill's opacity.
        EXPECT_LT(picture.at(card, QPoint(1, 1)).alpha(), cardFill.alpha() / 2);
        // Six in from the left at mid-height is plain card fill.
        const QColor inside = picture.at(card, QPoint(6, card->height() / 2));
        EXPECT_TRUE(test::nearColor(inside, cardFill)) << inside.name(QColor::HexArgb).toStdString();

        // Hues are compared within small tolerances, as blending at edges and fills shifts them a
        // little.
        const qreal kindHue = Theme::kindColor(cue.kind).hsvHueF();
        EXPECT_NEAR(picture.mostVivid(view.kindPill()).hsvHueF(), kindHue, 0.04);
        EXPECT_NEAR(picture.mostVivid(view.copyChip()).hsvHueF(), kindHue, 0.04);
        // The prominent chip is filled with its tint: left of its symbol, it is no longer the card's grey.
        const QColor chipFill = picture.at(view.copyChip(), QPoint(3, view.copyChip()->height() / 2));
        EXPECT_NEAR(chipFill.hsvHueF(), kindHue, 0.06) << chipFill.name().toStdString();
        // The text, and a move's script, must put ink over the card fill, so they are painted and
        // not only laid out.
        EXPECT_GT(picture.inkOver(view.textBlock()->textLabel(), cardFill), 150);
        if (cue.kind == CueKind::Move) {
            EXPECT_GT(picture.inkOver(view.textBlock()->scriptLabel(), cardFill), 300);
            // Rewording needs a running session: the chip is there, at 45 %, its label darker than Copy's.
            ASSERT_TRUE(view.rewordChip()->isVisible());
            EXPECT_LT(picture.inkOver(view.rewordChip(), cardFill), picture.inkOver(view.copyChip(), cardFill) / 2);
        } else {
            EXPECT_FALSE(view.rewordChip()->isVisible());
        }
    }
}

} // namespace
