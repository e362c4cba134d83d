/*
 * Tests the control window's view against a fixture that fakes the captures, the pipeline factory,
 * the recognizers and the key store. Each test builds a ControlView over the fixture's state,
 * drives sessions by click, shortcut or direct calls, and reads back the header, chips, tabs and
 * tooltips. expectHeader compares the whole header against one of four HeaderLook values. settle
 * and holdShown collect the reason for a held Start from both the control window and the HUD. The
 * fake captures' gates keep a capture unresolved until a test opens them, and the factory's
 * snapshots count the sessions actually started.
 */
#include "control/BriefChip.h"
#include "control/ControlView.h"
#include "control/LiveSourceChips.h"
#include "control/ReapplyStealthButton.h"
#include "control/StartStopButton.h"
#include "control/StateBadge.h"
#include "control/TabBarButton.h"
#include "core/ApiKeys.h"
#include "hud/HUDStartStopButton.h"
#include "hud/HUDView.h"
#include "hud/IdleState.h"
#include "tests/control/ControlWindowFixture.h"
#include "core/AppSettings.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "ui/DarkPalette.h"
#include "ui/LevelBars.h"
#include "ui/LineClampLabel.h"
#include "ui/StatusChip.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"
#include "ui/ToolTips.h"

#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

// One expected header state: badge text, button title, symbol, elapsed text, whether Start acts,
// its help text, and whether source chips exist.
struct HeaderLook {
    QString badge;
    QString title;
    QString symbol;
    QString elapsed;
    bool enabled;
    QString help;
    bool chips;
};

const QString kStartHelp = QStringLiteral("Start listening (Ctrl+Return)");
const QString kStopHelp = QStringLiteral("Stop the session and write the debrief (Ctrl+Return)");
const HeaderLook kIdle{"IDLE", "Start session", "play.fill", "", true, kStartHelp, false};
const HeaderLook kRunning{"LIVE", "Stop", "stop.fill", "00:00", true, kStopHelp, true};
// While saving, the button shows "Saving…" with the play symbol and is disabled.
const HeaderLook kFinalizing{"SAVING", "Saving\u2026", "play.fill", "", false, kStartHelp, false};
// Looks like idle, except that Start is disabled because the model is not ready.
const HeaderLook kModelNotReady{"IDLE", "Start session", "play.fill", "", false, kStartHelp, false};

// The badge colour is chosen from the badge text: LIVE is green, SAVING is blue, and anything else
// uses the palette's secondary colour. A running button has a red label, red fill at 12%, red
// outline at 40% and no glow. Otherwise the label is ink, with a green glow at 28% only when Start
// can act.
void expectHeader(ControlView* view, const HeaderLook& look, const char* where)
{
    SCOPED_TRACE(where);
    const bool dark = DarkPalette::isDark(view->palette());
    StartStopButton* button = view->startStopButton();
    EXPECT_EQ(view->badge()->text(), look.badge);
    const QColor badgeColor = look.badge == "LIVE"     ? Theme::systemGreen(dark)
                              : look.badge == "SAVING" ? Theme::systemBlue(dark)
                                                       : DarkPalette::secondary(view->palette());
    EXPECT_EQ(view->badge()->color(), badgeColor);
    EXPECT_EQ(button->title(), look.title);
    EXPECT_EQ(button->symbol(), look.symbol);
    EXPECT_EQ(button->elapsed(), look.elapsed);
    EXPECT_EQ(button->isEnabled(), look.enabled);
    // A Start that cannot act adds why, in full, to its help.
    if (!look.enabled)
        EXPECT_TRUE(button->toolTip().contains(look.help)) << button->toolTip().toStdString();
    else
        EXPECT_EQ(button->toolTip(), look.help);
    // Source chips and the session tab's live dot exist only while running.
    EXPECT_EQ(view->sourceChips() != nullptr, look.chips);
    EXPECT_EQ(view->tabButton(ControlTab::Session)->showsLiveDot(), look.chips);
    const bool running = look.badge == "LIVE";
    EXPECT_EQ(button->isRunningLook(), running);
    if (running) {
        EXPECT_EQ(button->labelColor(), Theme::systemRed(dark));
        EXPECT_EQ(button->fillColor(), Theme::withOpacity(Theme::systemRed(dark), 0.12));
        EXPECT_EQ(button->outlineColor(), Theme::withOpacity(Theme::systemRed(dark), 0.4));
        EXPECT_EQ(button->glowColor().alpha(), 0);
    } else {
        EXPECT_EQ(button->labelColor(), Theme::ink());
        EXPECT_EQ(button->glowColor(), look.enabled ? Theme::withOpacity(Theme::green(), 0.28) : QColor(Qt::transparent));
    }
}

void pressCtrlReturn(QWidget* window)
{
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
}

} // namespace

TEST_F(ControlWindowTest, HeaderFollowsTheSessionFromIdleToRunningToFinalizingByClickAndByCtrlReturn)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    expectHeader(view, kIdle, "idle");
    savePng(view->window(), "idle");

    // The finalizing look is checked the moment the stop has set it: saving may end in the same loop turn.
    int finalizingSeen = 0;
    // The look is checked inside the status signal, at the moment stopping is set, because the
    // save may end before the event loop next runs.
    QObject::connect(state->session(), &SessionController::statusChanged, view, [&] {
        if (state->session()->status() != QStringLiteral("Stopping\u2026"))
            return;
        ++finalizingSeen;
        expectHeader(view, kFinalizing, "finalizing");
        EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Stopping\u2026"));
        // Only the first pass saves a screenshot.
        if (finalizingSeen == 1)
            savePng(view->window(), "finalizing");
        // Neither a click nor the shortcut starts anything while the last session is being saved.
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        EXPECT_FALSE(state->session()->isRunning());
    });

    // The first round starts and stops by click, the second by Ctrl+Return.
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "by Ctrl+Return" : "by click");
        // A click right after the last start or stop would be taken for the rest of a double click.
        QTest::qWait(int(SessionController::kToggleGuard.count()));
        // A shortcut clicks the button a moment after the key, as a click would look.
        if (byKey)
            pressCtrlReturn(view);
        else
            QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        // The shortcut's click arrives after a short delay, so the test waits for the running
        // state.
        ASSERT_TRUE(waitUntil([&] { return state->session()->isRunning(); }));
        expectHeader(view, kRunning, "running");
        EXPECT_EQ(view->statusLabel()->text(), state->session()->status());
        if (!byKey) {
            // Sets a level so the running screenshot shows a meter.
            state->live()->setBars(3, false);
            savePng(view->window(), "running");
        }

        QTest::qWait(int(SessionController::kToggleGuard.count()));
        if (byKey)
            pressCtrlReturn(view);
        else
            QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !state->session()->isRunning(); }));
        // The header is idle again only after saving ends, not merely once running stops.
        ASSERT_TRUE(waitUntil([&] { return !state->session()->isFinalizing(); }));
        expectHeader(view, kIdle, "idle again");
        // At rest the line tells what the next session uses, not the last one's status.
        EXPECT_TRUE(view->statusLabel()->text().startsWith(QStringLiteral("Ready \u00B7 cues by ")));
    }
    // Each round passed through finalizing once and started one session.
    EXPECT_EQ(finalizingSeen, 2);
    EXPECT_EQ(factory->snapshots.size(), 2);
}

TEST_F(ControlWindowTest, ADoubleClickOnStartStartsTheSessionOnce)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    // As the platform delivers a double click: press, release, a double-click press, release.
    StartStopButton* start = view->startStopButton();
    const QPoint centre = start->rect().center();
    // The first click starts the session. The double-click press and the release that follow must
    // not count as a stop.
    QTest::mouseClick(start, Qt::LeftButton, {}, centre);
    QMouseEvent doublePress(QEvent::MouseButtonDblClick, QPointF(centre), start->mapToGlobal(QPointF(centre)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(start, &doublePress);
    QTest::mouseRelease(start, Qt::LeftButton, {}, centre);
    ASSERT_TRUE(waitUntil([&] { return state->session()->isRunning(); }));
    // A stop taken from the second click would show within this wait.
    QTest::qWait(100);
    EXPECT_TRUE(state->session()->isRunning()) << "the second click is not a stop";
    EXPECT_EQ(factory->snapshots.size(), 1);
    expectHeader(view, kRunning, "running");
}

TEST_F(ControlWindowTest, WithTheOnDeviceModelNotReadyTheButtonIsDimAndIgnoresClicksAndCtrlReturn)
{
    const auto startIsRefused = [&](ControlView* view) {
        expectHeader(view, kModelNotReady, "model not ready");
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        pressCtrlReturn(view);
        QTest::qWait(250); // longer than a shortcut's animated click
        EXPECT_FALSE(state->session()->isRunning());
    };
    // Choosing the engine starts the model's load, held here: it stays loading.
    recognizers->hold();
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    ASSERT_TRUE(modelStatusIs(ModelStatus::State::Loading));
    ControlView* view = show(std::make_unique<ControlView>(*state));
    {
        SCOPED_TRACE("loading");
        startIsRefused(view);
    }
    recognizers->release();
    ASSERT_TRUE(modelStatusIs(ModelStatus::State::Ready));
    expectHeader(view, kIdle, "model ready");
    // Once the model is ready, the status line names the on-device engine as the speech source.
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Ready \u00B7 offline Whisper \u00B7 cues by Claude Haiku 4.5"));

    // At the next launch the load fails.
    makeState();
    recognizers->failNextWith(QStringLiteral("no model"));
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    // Here the load is started explicitly, after the failure is queued.
    state->loadModel();
    ASSERT_TRUE(modelStatusIs(ModelStatus::State::Failed));
    view = show(std::make_unique<ControlView>(*state));
    {
        SCOPED_TRACE("failed");
        startIsRefused(view);
    }
    // The failure text appears in the status line and in Start's help.
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Whisper failed: no model"));
    EXPECT_TRUE(view->startStopButton()->toolTip().contains(QStringLiteral("Whisper failed: no model")));
    savePng(view->window(), "model-not-ready");
    // No session was started in either case.
    EXPECT_TRUE(factory->snapshots.isEmpty());
}

TEST_F(ControlWindowTest, StatusLineChangesAtOnceWithTheSettings)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    // The status line is read right after the setters, with no event flush, so it changes on the
    // setting's change at once.
    EXPECT_EQ(view->statusLabel()->text(),
              QStringLiteral("Ready \u00B7 cues by Claude Haiku 4.5 \u00B7 listening for multiple languages"));
    state->settings()->setMeetingLanguage(QStringLiteral("<b>German</b>"));
    // The status line shows the model's display label, not the raw ID.
    state->settings()->setSuggestionModelID(QStringLiteral("openai/gpt-5"));
    EXPECT_EQ(view->statusLabel()->text(),
              QStringLiteral("Ready \u00B7 cues by [Premium] GPT-5 \u00B7 listening for <b>German</b>"));
}

TEST_F(ControlWindowTest, CaptureChipsFollowTheCaptureFlagsAndTheLevels)
{
    // Closed gates keep both captures from resolving, so the starting looks can be checked.
    captures->prepareMicrophone = [](FakeMicrophone& mic) { mic.startGate.close(); };
    captures->prepareSystem = [](FakeSystemAudio& system) { system.startGate.close(); };
    ControlView* view = show(std::make_unique<ControlView>(*state));
    // Source chips exist only while a session runs.
    EXPECT_EQ(view->sourceChips(), nullptr);
    state->session()->startSession();
    ASSERT_TRUE(state->session()->isRunning());
    LiveSourceChips* chips = view->sourceChips();
    ASSERT_NE(chips, nullptr);
    EXPECT_TRUE(chips->isVisible());
    const QColor blue = Theme::systemBlue(DarkPalette::isDark(view->palette()));
    const QColor orange = Theme::systemOrange(DarkPalette::isDark(view->palette()));

    // Expected chip state. meter is absent when the chip shows no level bars.
    struct ChipLook {
        QString icon, text;
        QColor color;
        bool emphasized;
        std::optional<std::pair<int, bool>> meter; // bars, dimmed
    };
    auto expectChip = [](StatusChip* chip, const ChipLook& look) {
        SCOPED_TRACE(look.text.toStdString());
        EXPECT_EQ(chip->findChild<SymbolLabel*>()->symbol(), look.icon);
        EXPECT_EQ(chip->text(), look.text);
        EXPECT_EQ(chip->color(), look.color);
        EXPECT_EQ(chip->isEmphasized(), look.emphasized);
        // The meter, if any, is the chip's trailing widget, and its colour must match the chip's.
        auto* meter = qobject_cast<LevelBars*>(chip->trailing());
        ASSERT_EQ(meter != nullptr, look.meter.has_value());
        if (meter) {
            EXPECT_EQ(meter->bars(), look.meter->first);
            EXPECT_EQ(meter->isDimmed(), look.meter->second);
            EXPECT_EQ(meter->color(), look.color);
        }
    };

    // Right after the start: nothing resolved yet.
    expectChip(chips->micChip(), {"mic.fill", "Mic starting\u2026", blue, false, std::pair{0, true}});
    expectChip(chips->callChip(), {"speaker.slash.fill", "No call audio", orange, true, std::nullopt});

    // A level alone redraws the meter.
    state->live()->setBars(2, false);
    expectChip(chips->micChip(), {"mic.fill", "Mic starting\u2026", blue, false, std::pair{2, true}});

    // The captures start: the pipeline reports both running.
    captures->microphone->startGate.open();
    for (FakeSystemAudio* system : captures->systemCaptures)
        system->startGate.open();
    ASSERT_TRUE(waitUntil([&] { return state->session()->micActive() && state->session()->systemAudioActive(); }));
    expectChip(chips->micChip(), {"mic.fill", "You", blue, true, std::pair{2, false}});
    expectChip(chips->callChip(), {"speaker.wave.2.fill", "Them", orange, true, std::pair{0, false}});
    // With the second argument true, the level reaches the call chip's meter.
    state->live()->setBars(4, true);
    expectChip(chips->callChip(), {"speaker.wave.2.fill", "Them", orange, true, std::pair{4, false}});

    // The remaining combinations, as the pipeline's capture reports set them.
    const MeetingPipeline::Callbacks& pipeline = factory->lastCallbacks;
    pipeline.onCaptureState(CaptureState{true, false, false}); // running, not yet resolved
    ASSERT_TRUE(waitUntil([&] { return state->session()->micPending(); }));
    expectChip(chips->micChip(), {"mic.fill", "Mic starting\u2026", blue, true, std::pair{2, true}});
    expectChip(chips->callChip(), {"speaker.slash.fill", "No call audio", orange, true, std::nullopt});
    pipeline.onCaptureState(CaptureState{false, false, true}); // resolved without running: failed
    ASSERT_TRUE(waitUntil([&] { return !state->session()->micPending(); }));
    expectChip(chips->micChip(), {"mic.slash.fill", "Mic off", orange, true, std::nullopt});
    // The chips stand side by side at their new widths, the removed meters gone.
    EXPECT_TRUE(waitUntil([&] {
        return chips->callChip()->x() == chips->micChip()->geometry().right() + 1 + 7
            && chips->callChip()->size() == chips->callChip()->sizeHint();
    }));
    // The meters removed from the chips are hidden.
    for (LevelBars* meter : chips->findChildren<LevelBars*>())
        EXPECT_FALSE(meter->isVisible());
    savePng(view->window(), "chips-mic-off");

    // Stopping removes the chips at once. The wait keeps the save from running into teardown.
    state->session()->stopSession();
    EXPECT_EQ(view->sourceChips(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !state->session()->isFinalizing(); }));
}

TEST_F(ControlWindowTest, BriefChipFollowsTheBriefAndTheSessionAndOpensTheBriefTab)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    BriefChip* chip = view->briefChip();
    EXPECT_TRUE(chip->isVisible());
    // With no brief the chip invites one, with a plus symbol and a tooltip.
    EXPECT_EQ(chip->chip()->text(), QStringLiteral("Add a brief"));
    EXPECT_EQ(chip->chip()->findChild<SymbolLabel*>()->symbol(), QStringLiteral("plus.circle"));
    EXPECT_EQ(chip->toolTip(),
              QStringLiteral("Cues get much sharper when Ostrevane knows the topic, the people and your goal"));
    EXPECT_FALSE(chip->chip()->isEmphasized());

    // A click on the chip opens the brief tab.
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(view->tab(), ControlTab::Brief);
    view->goTo(ControlTab::Session);

    // Starting a session without a brief removes the chip.
    state->session()->startSession();
    ASSERT_TRUE(state->session()->isRunning());
    EXPECT_FALSE(chip->isVisible());

    // With a brief it stays while the session runs.
    state->brief()->setMeetingTopic(QStringLiteral("Budget review"));
    EXPECT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->chip()->text(), QStringLiteral("Brief set"));
    EXPECT_EQ(chip->chip()->findChild<SymbolLabel*>()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(chip->chip()->color(), Theme::systemGreen(DarkPalette::isDark(view->palette())));
    EXPECT_TRUE(chip->toolTip().isEmpty());
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(view->tab(), ControlTab::Brief);
}

TEST_F(ControlWindowTest, SwitchingTabsDestroysTheOldPageAndMakesTheNewOne)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    EXPECT_EQ(view->tab(), ControlTab::Session);
    EXPECT_TRUE(view->tabButton(ControlTab::Session)->isSelected());
    QSignalSpy changes(view, &ControlView::tabChanged);

    // The QPointer turns null once the page it tracks is deleted.
    QPointer<QWidget> previous = view->currentPage();
    ASSERT_TRUE(previous);
    for (ControlTab tab : {ControlTab::Brief, ControlTab::Settings, ControlTab::History, ControlTab::Session}) {
        QTest::mouseClick(view->tabButton(tab), Qt::LeftButton);
        EXPECT_EQ(view->tab(), tab);
        EXPECT_EQ(view->currentPage()->objectName(), QStringLiteral("page-") + rawValue(tab));
        EXPECT_TRUE(view->currentPage()->isVisible());
        for (ControlTab other : kAllControlTabs)
            EXPECT_EQ(view->tabButton(other)->isSelected(), other == tab);
        // The old page's deletion is deferred, so deferred deletes are delivered before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(previous.isNull()) << rawValue(tab).toStdString();
        previous = view->currentPage();
    }
    // Four clicks changed the tab four times.
    EXPECT_EQ(changes.count(), 4);

    // The selected tab again keeps its page.
    QTest::mouseClick(view->tabButton(ControlTab::Session), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->currentPage(), previous.data());
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(ControlWindowTest, DebugMenuTurningOnSelectsSettingsAndTurningOffKeepsTheTab)
{
    state->settings()->setDebugMenuVisible(true);
    ControlView* view = show(std::make_unique<ControlView>(*state));
    EXPECT_EQ(view->tab(), ControlTab::Session); // the value at the start causes no switch
    state->settings()->setDebugMenuVisible(false);
    // Switching the debug menu off and then on jumps to Settings from wherever the view was.
    view->goTo(ControlTab::History);
    state->settings()->setDebugMenuVisible(true);
    EXPECT_EQ(view->tab(), ControlTab::Settings);
    view->goTo(ControlTab::Brief);
    // Setting the same value again is no change and causes no switch.
    state->settings()->setDebugMenuVisible(true); // assigned again, not changed
    EXPECT_EQ(view->tab(), ControlTab::Brief);
    // Turning the menu off leaves the current tab as it is.
    state->settings()->setDebugMenuVisible(false);
    EXPECT_EQ(view->tab(), ControlTab::Brief);
}

TEST_F(ControlWindowTest, StealthToggleAndSettingFollowEachOther)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    auto* symbol = view->stealthToggle()->parentWidget()->findChild<SymbolLabel*>();
    EXPECT_FALSE(view->stealthToggle()->isChecked());
    EXPECT_EQ(symbol->symbol(), QStringLiteral("eye.fill"));

    // A click sets the setting and the symbol follows.
    QTest::mouseClick(view->stealthToggle(), Qt::LeftButton);
    EXPECT_TRUE(state->settings()->stealthMode());
    EXPECT_EQ(symbol->symbol(), QStringLiteral("eye.slash.fill"));

    state->settings()->setStealthMode(false); // from the tray menu
    EXPECT_FALSE(view->stealthToggle()->isChecked());
    EXPECT_EQ(symbol->symbol(), QStringLiteral("eye.fill"));

    // The help says what the setting does on Linux and promises no hiding from screen capture.
    const QString help = view->stealthToggle()->toolTip();
    EXPECT_TRUE(help.contains(QStringLiteral("the HUD panels drop their shadow and the control window leaves the taskbar")));
    EXPECT_TRUE(help.contains(QStringLiteral("the panels never have a taskbar entry")));
    EXPECT_TRUE(help.contains(QStringLiteral("Screen capture cannot be blocked on Linux")));
    EXPECT_FALSE(help.contains(QStringLiteral("excluded")));
}

TEST_F(ControlWindowTest, ReapplyByClickAndByCtrlShiftRAsksTheShellAndDropsTheFocus)
{
    ControlView* view = show(std::make_unique<ControlView>(*state));
    QSignalSpy requests(view, &ControlView::reapplyStealthRequested);
    view->tabButton(ControlTab::Brief)->setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);

    // A reapply request also clears keyboard focus.
    QTest::mouseClick(view->reapplyButton(), Qt::LeftButton);
    EXPECT_EQ(requests.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    view->tabButton(ControlTab::Brief)->setFocus();
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // The shortcut's request arrives later, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 2; }));
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(view->reapplyButton()->toolTip().startsWith(QStringLiteral("Re-apply Stealth (Ctrl+Shift+R)")));
    EXPECT_FALSE(view->reapplyButton()->toolTip().contains(QStringLiteral("macOS")));
}

TEST_F(ControlWindowTest, PageColumnIsAtMost860WideAndCentred)
{
    // At 1200 px wide the column is capped at 860 and centred. The header spans the full window
    // width.
    ControlView* view = show(std::make_unique<ControlView>(*state), {1200, 700});
    QApplication::processEvents();
    QWidget* column = view->pageColumn();
    EXPECT_EQ(column->width(), 860);
    const int left = column->mapTo(view, QPoint()).x();
    const int right = view->width() - (left + column->width());
    // Left and right margins may differ by the scroll bar's width plus 1 pixel.
    EXPECT_LE(std::abs(left - right), view->width() - view->findChild<QScrollArea*>("pageScroll")->viewport()->width() + 1);
    EXPECT_EQ(view->findChild<QWidget*>("header")->width(), 1200);

    view->resize(700, 700);
    QApplication::processEvents();
    // At 700 px the column fills the width, minus at most a scroll bar.
    EXPECT_LE(column->width(), 700);
    EXPECT_GE(column->width(), 700 - 20); // less only by a scroll bar
}

TEST_F(ControlWindowTest, EverythingFitsTheMinimumWindowWhileRunning)
{
    captures->prepareMicrophone = [](FakeMicrophone& mic) { mic.startGate.close(); };
    captures->prepareSystem = [](FakeSystemAudio& system) { system.startGate.close(); };
    state->brief()->setMeetingTopic(QStringLiteral("Budget review"));
    ControlView* view = show(std::make_unique<ControlView>(*state), {540, 520});
    state->session()->startSession();
    ASSERT_TRUE(state->session()->isRunning());
    // As the running session reports a failure.
    factory->lastCallbacks.onError(
        Error{QLatin1String(MeetingPipeline::kErrorDomain), MeetingPipeline::SystemAudioFailed, QStringLiteral("x")});
    QApplication::processEvents();
    // Every control checked below must lie inside the 540 by 520 window.
    EXPECT_LE(view->minimumSizeHint().width(), 540);
    const QRect inView(QPoint(), view->size());
    for (QWidget* widget : {static_cast<QWidget*>(view->startStopButton()), static_cast<QWidget*>(view->reapplyButton()),
                            static_cast<QWidget*>(view->stealthToggle()), static_cast<QWidget*>(view->sourceChips()),
                            static_cast<QWidget*>(view->briefChip())}) {
        const QRect area(widget->mapTo(view, QPoint()), widget->size());
        EXPECT_TRUE(inView.contains(area)) << widget->objectName().toStdString();
    }
    savePng(view->window(), "running-minimum");
    // The gates are opened so the captures can finish before teardown.
    captures->microphone->startGate.open();
    for (FakeSystemAudio* system : captures->systemCaptures)
        system->startGate.open();
}

namespace {

// Queued refreshes delivered, twice over (a refresh may queue another).
void settle()
{
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// Every place a held Start is explained, read back from the views.
struct HoldShown {
    QString hudTitle;
    QString hudHint;
    QString hudTooltip;
    QString statusLine;
    QString startTooltip;
};

// The HUD is refreshed first so its texts are current.
HoldShown holdShown(HUDView& hud, ControlView& control)
{
    hud.refresh();
    return {hud.idleState()->title()->text(), hud.idleState()->hint()->text(), hud.startStopButton()->toolTip(),
            control.statusLabel()->text(), control.startStopButton()->toolTip()};
}

} // namespace

// What holds the start is one value on the session controller: the HUD's title and tooltip, the control window's
// status line and Start tooltip all say it, and neither Start nor Ctrl+Return acts while it holds.
TEST_F(ControlWindowTest, EveryViewShowsTheSameReasonForAHeldStartAndCtrlReturnDoesNothing)
{
    // Holding the key store keeps the keys in the being-read state.
    keyStore->hold();
    // The answer queued for the speech key is one the second expectation reports as unusable.
    keyStore->answers.insert_or_assign(QStringLiteral("deepgram"),
                                       KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg\u009b2J"))));
    // The state is rebuilt so it reads its keys under the hold.
    makeState();
    ControlView* control = show(std::make_unique<ControlView>(*state));
    // The HUD gets a callback that does nothing and a 440 by 600 size.
    auto* hud = show(std::make_unique<HUDView>(*state, [](int) {}), QSize(440, 600));
    settle();

    // One reason drives every view. The HUD hint and status line show it as is, the tooltips wrap
    // it, and Start's help puts it after its own line. Neither Start nor Ctrl+Return starts a
    // session, and no session reaches the factory.
    const auto expectHeld = [&](const QString& title, const QString& reason, const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(state->session()->startHold().reason(), reason);
        EXPECT_FALSE(state->session()->canStart());
        const HoldShown shown = holdShown(*hud, *control);
        EXPECT_EQ(shown.hudTitle, title);
        EXPECT_EQ(shown.hudHint, reason);
        EXPECT_EQ(shown.hudTooltip, ToolTips::wrapped(reason));
        EXPECT_EQ(shown.statusLine, reason);
        EXPECT_EQ(shown.startTooltip, ToolTips::wrapped(QStringLiteral("Start listening (Ctrl+Return)\n") + reason));
        EXPECT_FALSE(control->startStopButton()->isEnabled());
        EXPECT_FALSE(hud->startStopButton()->isEnabled());
        // The control window is made active so the shortcut reaches it.
        QApplication::setActiveWindow(control);
        pressCtrlReturn(control);
        QTest::mouseClick(control->startStopButton(), Qt::LeftButton);
        QTest::mouseClick(hud->startStopButton(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(state->session()->isRunning());
        EXPECT_TRUE(factory->snapshots.isEmpty());
    };

    // While the keys are read.
    expectHeld(QStringLiteral("Reading your API keys\u2026"),
               QStringLiteral("Your API keys are still being read from the keyring. Start once they are in."),
               "reading keys");
    savePng(control->window(), "held-reading-keys");

    // Read: the stored speech key cannot be sent.
    while (keyStore->waiting() > 0)
        keyStore->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return state->keys()->apiKeysRead(); }));
    settle();
    expectHeld(QStringLiteral("An API key can't be used"),
               QStringLiteral("Your Deepgram API key in the keyring has a line break or another control character "
                              "inside, so no session can start. Enter the key again in Settings \u2192 Advanced "
                              "(Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it)."),
               "broken key");
    savePng(control->window(), "held-broken-key");

    // Cleared, and with nowhere to send the audio: nothing to transcribe.
    factory->relay = false;
    state->keys()->setDeepgramKey(QString());
    settle();
    expectHeld(QStringLiteral("Nothing to transcribe with"),
               QStringLiteral("Nothing would be transcribed: there is no Deepgram API key and no relay, so no session "
                              "can start. Enter your own OpenRouter and Deepgram keys in Settings \u2192 Advanced "
                              "(Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it), or set the "
                              "relay's address and signing key (relayURL and relaySigningKey in the settings file, or "
                              "OSTREVANE_RELAY_URL and OSTREVANE_RELAY_KEY)."),
               "nothing to transcribe");
    savePng(hud, "held-nothing-to-transcribe-hud");

    // A key to transcribe with: Start and Ctrl+Return start the session.
    state->keys()->setDeepgramKey(QStringLiteral("dg-key"));
    settle();
    EXPECT_TRUE(control->startStopButton()->isEnabled());
    EXPECT_EQ(control->startStopButton()->toolTip(), QStringLiteral("Start listening (Ctrl+Return)"));
    EXPECT_EQ(hud->idleState()->title()->text(), QStringLiteral("Ready when you are"));
    EXPECT_TRUE(control->statusLabel()->text().startsWith(QStringLiteral("Ready \u00B7 cues by ")));
    QApplication::setActiveWindow(control);
    pressCtrlReturn(control);
    ASSERT_TRUE(waitUntil([&] { return state->session()->isRunning(); }));
}
