/*
 * A GoogleTest suite that drives the HUD panel (HUDView) against a scripted AppState from
 * test::HUDViewTestState and checks what it shows as a session goes from idle to running, stopping
 * and finalizing: the header, the debrief card, the idle state, the cue list with its motion, the
 * ask bar, the meters and the caption line. The HUDViewTest fixture builds the view over the
 * shared state, shows it and waits until the window is exposed. Its helpers drive the session
 * through the test driver and call settle() after each change, so queued signals and layout have
 * run before anything is asserted. Parameterized suites feed case tables through the same fixture.
 * A manual clock, paused animations and held model replies make timing-dependent states
 * reproducible, and some tests save PNG pictures under the build directory for a visual check.
 */
#include "core/CueBoard.h"
#include "core/LiveActivity.h"
#include "hud/AskBar.h"
#include "hud/AudioMeters.h"
#include "hud/CapsuleLabel.h"
#include "hud/CollapsedCueRow.h"
#include "hud/CueCard.h"
#include "hud/CueList.h"
#include "hud/DebriefCard.h"
#include "hud/HUDStartStopButton.h"
#include "hud/HUDView.h"
#include "hud/IdleState.h"
#include "hud/LiveCaptionLine.h"
#include "hud/SymbolButton.h"
#include "hud/WarningChip.h"
#include "ui/AutoHeightScroll.h"
#include "ui/ChipButton.h"
#include "ui/CueTextBlock.h"
#include "ui/ElidedLabel.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/PaintOpacity.h"
#include "ui/WrapAnywhereLabel.h"
#include "ui/WrappedText.h"
#include "ui/LevelBars.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/ToolTips.h"

#include "tests/hud/HUDViewTestState.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using test::settle;

namespace {

// A rewording as the cue model answers it.
const QString kRewordReply =
    QStringLiteral(R"({"cues":[{"kind":"move","text":"Name the trade-off","script":"We can ship in May if we drop the export."}]})");

// Every hot-key flag combined. SetUp registers all of them, so by default the legend and the ask
// bar's hint name both keys; the hot-key test swaps in subsets of these flags.
const AppState::HotKeys kAllHotKeys = AppState::HotKey::ToggleHUD | AppState::HotKey::DebugMenu |
                                      AppState::HotKey::Rebuild | AppState::HotKey::Ask;

// Fixture shared by most tests: one scripted state `t`, one HUDView over it, and every height the
// view reports through its callback.
class HUDViewTest : public ::testing::Test {
protected:
    // The hot keys are registered before the view is built, so the view starts from a state in
    // which all of them are free. An ASSERT that fails here stops the test before its body runs.
    void SetUp() override
    {
        // As on X11 with every combination free.
        t.state->setRegisteredHotKeys(kAllHotKeys);
        // The height callback only records; FreshLaunchShowsTheIdleStateAndNoBottomArea reads this
        // list to check that no reported height is 0.
        view = std::make_unique<HUDView>(*t.state, [this](int height) { heights.append(height); });
        // 440×700 is the default panel size here; the debrief test narrows it to 300 to force its
        // detail line to elide.
        view->resize(440, 700);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }
    // The view is dropped first, while the state it reads from still exists.
    void TearDown() override { view.reset(); }

    AppState& state() { return *t.state; }
    test::SessionDriver& driver() { return *t.driver; }
    // A session runs (started as Start starts it) and its captures have reported.
    void startSession()
    {
        driver().start();
        settle();
    }
    // The session runs with exactly these cues listed, newest first, as its cue engine delivered them (a
    // list already shown is cleared first, as the user's Clear does).
    void setSuggestions(const QList<Suggestion>& rows)
    {
        // Only a non-empty list is cleared, so the delivered rows replace what was listed rather
        // than being added to it.
        if (!state().suggestions()->isEmpty())
            state().clearSession();
        driver().cues(rows);
        settle();
    }
    // A new cue from the running session's cue engine, on top of the list.
    void addSuggestion(const Suggestion& cue)
    {
        // The driver delivers one cue, which the list puts on top, ahead of the existing rows.
        driver().cue(cue);
        settle();
    }
    // The session stopped and finished: its lists stay, the debrief and its report are written when
    // something was said.
    void stopSession()
    {
        // The branch depends on whether anything was said: with no transcript the session is
        // stopped directly and the helper waits for finalizing to end; otherwise the driver stops
        // it and the scripted debrief runs. An ASSERT inside this void helper returns only from
        // the helper, not from the calling test.
        if (state().transcript()->isEmpty()) {
            // No debrief is asked for: none is scripted.
            state().session()->stopSession();
            // Polls until finalizing ends, so the caller sees a fully stopped session.
            ASSERT_TRUE(test::waitUntil([&] { return !state().session()->isFinalizing(); }));
        } else {
            driver().stop();
        }
        settle();
    }
    // A session that heard `line` and was stopped; its report fails, so no debrief card stands in for the
    // idle state: a transcript is left to ask about.
    void leaveATranscript(const QString& line)
    {
        // The line is stamped with the manual clock's wall time, giving the transcript exactly one
        // row.
        driver().say(Utterance::make(Speaker::Them, line, t.clock.wallNow()));
        // Making the report fail leaves no saved PDF, so no debrief card takes the idle state's
        // place.
        t.reports->failure = QStringLiteral("no report in this test");
        stopSession();
        ASSERT_FALSE(state().session()->lastSavedPDF());
        ASSERT_EQ(state().transcript()->rowCount(), 1);
    }
    // The on-device engine with its model loaded through the fake recognizer factory to `status`: ready,
    // failed with its message, or held loading (released when the test ends).
    void useWhisper(const ModelStatus& status)
    {
        // The fake recognizer factory is primed before the mode switch triggers a load: Loading
        // holds it, Failed fails the next load with the given message, and Ready needs no priming.
        if (status.state == ModelStatus::State::Loading)
            t.recognizers->hold();
        else if (status.state == ModelStatus::State::Failed)
            t.recognizers->failNextWith(status.message);
        // Switching to on-device transcription starts the model load that the priming above
        // steers.
        state().settings()->setTranscriptionMode(TranscriptionMode::Whisper);
        // Each poll settles first, so status updates queued by the load are delivered before the
        // state is compared.
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return state().onDeviceModel()->modelStatus().state == status.state;
        }));
        EXPECT_EQ(state().onDeviceModel()->modelStatus().message, status.message);
        settle();
    }
    // The list's row widgets, newest first: a full CueCard for the newest or any opened row, a
    // CollapsedCueRow for the others.
    QList<QWidget*> rows() const { return view->cueList()->rows(); }
    // Returns null both when the row is folded (qobject_cast fails) and when the index is past the
    // end (value() gives a default).
    CueCard* card(int row) const { return qobject_cast<CueCard*>(rows().value(row)); }
    // Visibility relative to the window, so a widget counts as shown only when it and every
    // ancestor up to the window are visible.
    static bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }
    // Writes a picture of the view for a look.
    void savePicture(const QString& name)
    {
        settle();
        // Pictures go under OSTREVANE_BUILD_DIR when it is set, else under the system temp folder.
        const QString build = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath());
        const QString folder = QDir(build).filePath(QStringLiteral("Testing/hud-pictures"));
        QDir().mkpath(folder);
        // Grabs only the card's area from the view's top-left corner, so the picture is cropped to
        // the card.
        view->grab(QRect(QPoint(0, 0), view->card()->size())).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The scripted state, driver, clock and fakes; it is declared before `view`, which refers to
    // it.
    test::HUDViewTestState t;
    std::unique_ptr<HUDView> view;
    // Every height the view has reported, oldest first.
    QList<int> heights;
};

// --- Header ---

struct HeaderCase {
    // Used as the test's name suffix by the instantiation's naming lambda.
    const char* name;
    bool running;
    bool finalizing;
    // When set, the fixture switches to the on-device engine and loads its model to this status
    // before anything else runs.
    std::optional<ModelStatus> model; // the on-device engine with its model so, or the cloud engine
    // The word Start/Stop shows on the button.
    const char* word;
    bool enabled;
    // The tooltip before wrapping; the test wraps it itself when the button is disabled.
    const char* tooltip;
    bool wand;
    // Expected visibility of both the elapsed pill and the audio meters, which always appear
    // together in these cases.
    bool pill;
    // Expected visibility of the status badge, which only the Finalizing case shows.
    bool badge;
};

class HUDHeaderStates : public HUDViewTest, public ::testing::WithParamInterface<HeaderCase> {};

// Builds the case's state in order (model, then a running session, then a held stop) and then
// reads the header once.
TEST_P(HUDHeaderStates, FollowTheSession)
{
    const HeaderCase& c = GetParam();
    if (c.model)
        useWhisper(*c.model);
    if (c.running)
        startSession();
    // stopHeld leaves the session finalizing with its debrief held; the last step of the test
    // releases it.
    if (c.finalizing) {
        // A stopped session whose debrief is still being written.
        driver().stopHeld();
        settle();
    }

    HUDStartStopButton* button = view->startStopButton();
    EXPECT_EQ(button->word(), QString::fromUtf8(c.word));
    EXPECT_EQ(button->isEnabled(), c.enabled);
    // A dimmed Start says what holds it, wrapped as every long tooltip is.
    EXPECT_EQ(button->toolTip(), c.enabled ? QString::fromUtf8(c.tooltip) : ToolTips::wrapped(QString::fromUtf8(c.tooltip)));
    EXPECT_EQ(shown(view->wandButton()), c.wand);
    EXPECT_EQ(shown(view->elapsedPill()), c.pill);
    EXPECT_EQ(shown(view->audioMeters()), c.pill);
    EXPECT_EQ(shown(view->statusBadge()), c.badge);
    EXPECT_EQ(view->nameLabel()->text(), QStringLiteral("Ostrevane"));
    // Releases the held debrief so no pending reply outlives the test.
    if (c.finalizing)
        driver().answerDebrief();
}

// The lambda names each instance after its case, for example
// HUDHeaderStates.FollowTheSession/Running.
INSTANTIATE_TEST_SUITE_P(
    States, HUDHeaderStates,
    ::testing::Values(
        HeaderCase{"IdleCloud", false, false, std::nullopt, "Start", true, "Start session", false, false, false},
        // Whether the model is read from disk or downloaded, the HUD does not claim either.
        HeaderCase{"IdleModelLoading", false, false, ModelStatus::loading(), "Start", false,
                   "Offline model not ready yet", false, false, false},
        // A load that failed will not end by waiting: its reason is given.
        HeaderCase{"IdleModelFailed", false, false,
                   ModelStatus::failed(QStringLiteral("The speech model file is damaged.")), "Start", false,
                   "Whisper failed: The speech model file is damaged.", false, false, false},
        HeaderCase{"Running", true, false, std::nullopt, "Stop", true, "Stop session", true, true, false},
        HeaderCase{"Finalizing", false, true, std::nullopt, "Start", false, "Finishing the previous session…", false,
                   false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Checks that a disabled Start ignores clicks, and that a click reads the session state at the
// moment of the click rather than the label the header shows.
TEST_F(HUDViewTest, StartStopReadsTheSessionAtTheClickAndADisabledButtonIgnoresClicks)
{
    // The last session's debrief is still being written.
    driver().stopHeld();
    settle();
    ASSERT_TRUE(state().session()->isFinalizing());
    // The number of sessions the scripted factory has built so far; a refused click must leave it
    // unchanged.
    const qsizetype sessionsBefore = t.factory->snapshots.size();
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    EXPECT_FALSE(state().session()->isRunning());
    EXPECT_EQ(t.factory->snapshots.size(), sessionsBefore);

    // Once the debrief is answered finalizing ends, and the same click now builds exactly one new
    // session.
    driver().answerDebrief();
    settle();
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(state().session()->isRunning());
    EXPECT_EQ(t.factory->snapshots.size(), sessionsBefore + 1);
    settle();
    EXPECT_EQ(view->startStopButton()->word(), QStringLiteral("Stop"));

    // A stop whose header has not caught up yet still stops: the click reads the state (once past the
    // guard against a double click).
    t.clock.advance(SessionController::kToggleGuard);
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    EXPECT_FALSE(state().session()->isRunning());
    // The session has an empty transcript, so the stop finishes without a debrief; waiting here
    // keeps the next test free of a pending finalize.
    ASSERT_TRUE(test::waitUntil([&] { return !state().session()->isFinalizing(); }));
}

// The elapsed pill runs on the manual clock: 67 s reads as 01:07, because 67 = 1 × 60 + 7 in
// minutes:seconds.
TEST_F(HUDViewTest, ElapsedPillFollowsTheLabel)
{
    startSession();
    EXPECT_EQ(view->elapsedPill()->text(), QStringLiteral("00:00"));
    t.clock.advance(67s);
    settle();
    EXPECT_EQ(view->elapsedPill()->text(), QStringLiteral("01:07"));
    EXPECT_EQ(view->elapsedPill()->textColor(), Theme::mint());
}

// --- Debrief card ---

TEST_F(HUDViewTest, DebriefCardWritingThenReadyOrGone)
{
    // Follows the debrief card from hidden, through writing and ready, to gone on the next start,
    // and checks that it stands in for the idle state whenever it is shown.
    DebriefCard* debrief = view->debriefCard();
    EXPECT_FALSE(shown(debrief));
    EXPECT_TRUE(shown(view->idleState()));

    startSession();
    // A held stop leaves the debrief being written, which is what the card's hourglass state
    // shows.
    driver().stopHeld();
    settle();
    ASSERT_TRUE(shown(debrief));
    EXPECT_EQ(debrief->title()->text(), QStringLiteral("Writing your debrief…"));
    EXPECT_EQ(debrief->detail()->text(), QStringLiteral("Summary + PDF, usually 10–20 seconds."));
    EXPECT_EQ(debrief->symbol()->symbol(), QStringLiteral("hourglass"));
    EXPECT_EQ(debrief->symbol()->color(), Theme::sky());
    EXPECT_FALSE(shown(debrief->openButton()));
    EXPECT_FALSE(shown(view->idleState())) << "the card stands in for the idle state";
    savePicture(QStringLiteral("finalizing"));

    // Answering the debrief saves a PDF, and the card turns to its ready state with an Open PDF
    // button.
    driver().answerDebrief();
    settle();
    ASSERT_TRUE(state().session()->lastSavedPDF());
    const QString pdf = *state().session()->lastSavedPDF();
    ASSERT_TRUE(shown(debrief));
    EXPECT_EQ(debrief->title()->text(), QStringLiteral("Debrief ready"));
    EXPECT_EQ(debrief->detail()->text(), QStringLiteral("Verdict, key moments and what you could've pushed on."));
    EXPECT_EQ(debrief->symbol()->symbol(), QStringLiteral("checkmark.seal.fill"));
    EXPECT_EQ(debrief->symbol()->color(), Theme::mint());
    ASSERT_TRUE(shown(debrief->openButton()));
    EXPECT_EQ(debrief->openButton()->label(), QStringLiteral("Open PDF"));
    savePicture(QStringLiteral("debrief-ready"));
    QTest::mouseClick(debrief->openButton(), Qt::LeftButton);
    // The fake desktop records each path it was asked to open; one click gives exactly this one
    // path.
    EXPECT_EQ(t.desktop.opened, QStringList{pdf});
    EXPECT_TRUE(shown(debrief)) << "opening the report does not dismiss the card";
    // Nothing to open it with: the panel says where the report is.
    t.desktop.canOpen = false;
    QTest::mouseClick(debrief->openButton(), Qt::LeftButton);
    // The notice is found by its object name among the view's children, so the test does not
    // depend on how it is parented or titled.
    auto* notice = view->findChild<QMessageBox*>(QLatin1String(FileNotOpenedNotice::kObjectName));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("No program on this computer opens this file. It is here:\n") + pdf);
    // Closed so that the next lookup does not find this notice again.
    notice->close();
    t.desktop.canOpen = true;

    // In a narrow panel the detail stays one line, cut at its end.
    view->resize(300, 700);
    settle();
    // The detail is cut with an ellipsis, and its height equals its size-hint height, so it stays
    // a single line rather than wrapping.
    EXPECT_TRUE(debrief->detail()->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(debrief->detail()->height(), debrief->detail()->sizeHint().height());

    // A new session hides the card.
    startSession();
    EXPECT_FALSE(shown(debrief)) << "never while a session runs";

    // Nothing was said: no report, the card is gone and the idle state is back once the stop is through.
    stopSession();
    // With an empty transcript the stop takes the direct path, so no PDF is saved.
    EXPECT_FALSE(state().session()->lastSavedPDF());
    EXPECT_FALSE(shown(debrief));
    EXPECT_TRUE(shown(view->idleState()));
}

// Uses the program's real desktop layer instead of the fixture's fake, over a fake opener whose
// exit code is the only signal, so this test builds its own state and view.
TEST(HUDViewDebrief, OpenPDFTellsWhereTheReportIsOnlyWhenTheDesktopsOpenerFails)
{
    // The program's own desktop layer, over a stand-in for xdg-open: its exit status is all it says.
    test::HUDViewTestState t(&DesktopServices::system());
    // No height callback is needed here.
    HUDView view(*t.state, {});
    view.resize(440, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // One utterance, so stop() writes a debrief and a PDF.
    t.driver->say(Utterance::make(Speaker::Them, QStringLiteral("Shall we start?"), t.clock.wallNow()));
    t.driver->stop();
    test::settle();
    ASSERT_TRUE(t.state->session()->lastSavedPDF());
    const QString pdf = *t.state->session()->lastSavedPDF();
    const auto notice = [&] { return view.findChild<QMessageBox*>(QLatin1String(FileNotOpenedNotice::kObjectName)); };
    // Exit code 0 must show nothing and exit code 3 must show the notice. Each pass builds its own
    // opener and expects exactly one run, with the PDF path as its only argument.
    for (const int exitCode : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "exit " << exitCode);
        test::FakeOpener opener(exitCode);
        QTest::mouseClick(view.debriefCard()->openButton(), Qt::LeftButton);
        // The opener runs outside the click's call, so the test waits for its run before checking
        // for a notice.
        ASSERT_TRUE(opener.waitForRuns(1));
        test::settle();
        EXPECT_EQ(opener.runs(), QList<QStringList>{{pdf}});
        if (exitCode == 0) {
            EXPECT_FALSE(notice()) << "an opener that succeeded shows nothing";
            continue;
        }
        ASSERT_TRUE(notice());
        EXPECT_EQ(notice()->text(), QStringLiteral("No program on this computer opens this file. It is here:\n") + pdf);
        // Closed so that the next pass starts with no notice.
        notice()->close();
    }
}

// --- Idle state ---

struct IdleCase {
    const char* name;
    bool running;
    // Only Whisper makes the test load a model; with Deepgram the `model` field is ignored.
    TranscriptionMode mode;
    ModelStatus model;
    // The cue pace, set before any start; only Minimal changes the running hint.
    SuggestionPace pace;
    const char* symbol;
    const char* title;
    const char* hint;
    // Whether the hot-key legend shows; it shows in every idle case and in no running case.
    bool legend;
};

class HUDIdleStates : public HUDViewTest, public ::testing::WithParamInterface<IdleCase> {};

// Sets up engine, pace and session, then reads the idle state's symbol, title, hint and legend,
// and saves one picture per case.
TEST_P(HUDIdleStates, TitleHintAndLegend)
{
    const IdleCase& c = GetParam();
    if (c.mode == TranscriptionMode::Whisper)
        useWhisper(c.model);
    // Set before a start, so a running case's hint reflects this pace.
    state().settings()->setSuggestionPace(c.pace);
    if (c.running)
        startSession();
    settle();
    IdleState* idle = view->idleState();
    ASSERT_TRUE(shown(idle));
    EXPECT_EQ(idle->symbol()->symbol(), QString::fromUtf8(c.symbol));
    EXPECT_EQ(idle->title()->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(idle->hint()->text(), QString::fromUtf8(c.hint));
    EXPECT_EQ(shown(idle->legend()), c.legend);
    savePicture(QStringLiteral("idle-") + QString::fromLatin1(c.name));
}

// The cases cover the cloud engine, each model status of the on-device engine, and a running
// session at each pace; Balanced and Frequent share a hint, and Minimal names the manual ways to
// get a cue.
INSTANTIATE_TEST_SUITE_P(
    States, HUDIdleStates,
    ::testing::Values(
        IdleCase{"Cloud", false, TranscriptionMode::Deepgram, ModelStatus::idle(), SuggestionPace::Balanced,
                 "waveform", "Ready when you are", "Press Start before your call.", true},
        IdleCase{"ModelLoading", false, TranscriptionMode::Whisper, ModelStatus::loading(), SuggestionPace::Balanced,
                 "waveform", "Loading offline model…", "Press Start before your call.", true},
        IdleCase{"ModelReady", false, TranscriptionMode::Whisper, ModelStatus::ready(), SuggestionPace::Balanced,
                 "waveform", "Ready when you are", "Press Start before your call.", true},
        // A failed load is shown as a failure with its reason, not as progress.
        IdleCase{"ModelFailed", false, TranscriptionMode::Whisper,
                 ModelStatus::failed(QStringLiteral("The speech model file is damaged.")), SuggestionPace::Balanced,
                 "waveform", "Offline model failed to load", "Whisper failed: The speech model file is damaged.", true},
        IdleCase{"RunningBalanced", true, TranscriptionMode::Deepgram, ModelStatus::idle(), SuggestionPace::Balanced,
                 "ear.fill", "Listening…", "I'll speak up when there's a moment worth catching.", false},
        IdleCase{"RunningFrequent", true, TranscriptionMode::Deepgram, ModelStatus::idle(), SuggestionPace::Frequent,
                 "ear.fill", "Listening…", "I'll speak up when there's a moment worth catching.", false},
        IdleCase{"RunningMinimal", true, TranscriptionMode::Deepgram, ModelStatus::idle(), SuggestionPace::Minimal,
                 "ear.fill", "Listening…", "Cues are manual — press the wand, or ask below.", false}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

// What the HUD shows about a held start: its idle title, the hint under it, and Start's tooltip.
struct HeldStart {
    // The idle title shown while Start is held.
    QString title;
    QString hint;
    // Start's enabled state, read together with the texts.
    bool startEnabled;
    QString tooltip;
};

// Reads the idle title, the hint, Start's enabled state and Start's tooltip together, so each keys
// test compares one snapshot.
HeldStart heldStart(const HUDView& view)
{
    return {view.idleState()->title()->text(), view.idleState()->hint()->text(), view.startStopButton()->isEnabled(),
            view.startStopButton()->toolTip()};
}

// Unlike the fixture's savePicture, this grabs the whole view and takes a file name that already
// includes its extension.
void saveHUDPicture(QWidget& view, const QString& name)
{
    const QDir dir(QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath())).filePath(QStringLiteral("Testing/hud-pictures")));
    // Creates the picture folder itself when it does not exist yet.
    dir.mkpath(QStringLiteral("."));
    view.grab().save(dir.filePath(name));
}

} // namespace

// A locked keyring at login holds the key reads: the HUD says what Start waits for, in the session controller's
// words, as the control window does.
TEST(HUDViewKeys, WhileTheKeysAreReadTheIdleTitleAndStartsTooltipSaySo)
{
    // Builds its own AppState instead of using the fixture, because the key store must be held
    // before the state is constructed and begins reading keys.
    QTemporaryDir dir;
    ManualClock clock;
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    AppStateServices services = test::scriptedAppStateServices(dir, captures, factory);
    auto keyStore = std::make_shared<test::FakeKeyStore>();
    // A held store answers no read until it is released, so the keys stay unread.
    keyStore->hold();
    services.keyStore = keyStore;
    services.clock = &clock;
    AppState state(std::move(services));
    // Precondition: the keys are still unread when the view is built.
    ASSERT_FALSE(state.keys()->apiKeysRead());
    HUDView view(state, {});
    view.resize(440, 700);
    view.show();
    settle();

    const QString reason = QStringLiteral("Your API keys are still being read from the keyring. Start once they are in.");
    // The session controller's hold reason, which the HUD must show word for word.
    EXPECT_EQ(state.session()->startHold().reason(), reason);
    const HeldStart held = heldStart(view);
    EXPECT_EQ(held.title, QStringLiteral("Reading your API keys…"));
    EXPECT_EQ(held.hint, reason);
    EXPECT_FALSE(held.startEnabled);
    EXPECT_EQ(held.tooltip, ToolTips::wrapped(reason));
    saveHUDPicture(view, QStringLiteral("idle-reading-keys.png"));

    // Releases until no read waits, so the state sees every key it asked for.
    while (keyStore->waiting() > 0)
        keyStore->releaseAll();
    // Each poll settles first, so key answers queued by the release reach the view before Start is
    // checked.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return view.startStopButton()->isEnabled();
    }));
    EXPECT_EQ(view.idleState()->title()->text(), QStringLiteral("Ready when you are"));
    EXPECT_EQ(view.idleState()->hint()->text(), QStringLiteral("Press Start before your call."));
    EXPECT_EQ(view.startStopButton()->toolTip(), QStringLiteral("Start session"));
}

// Broken stored keys hold the start: the HUD says why where its title is, and a click on the dimmed Start
// changes nothing.
TEST(HUDViewKeys, BrokenStoredKeysAreNamedWhereTheTitleIs)
{
    // Builds its own state, so that the key store's answers are in place before the first read.
    QTemporaryDir dir;
    ManualClock clock;
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    AppStateServices services = test::scriptedAppStateServices(dir, captures, factory);
    auto keyStore = std::make_shared<test::FakeKeyStore>();
    // The stored Deepgram key carries a control character, which the controller refuses with the
    // reason below.
    keyStore->answers.insert_or_assign(QStringLiteral("deepgram"),
                                       KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg-key\x1b[31m"))));
    services.keyStore = keyStore;
    services.clock = &clock;
    AppState state(std::move(services));
    // The view is built only after the keys are read, so it starts from the hold rather than from
    // the reading state.
    ASSERT_TRUE(test::waitUntil([&] { return state.keys()->apiKeysRead(); }));
    HUDView view(state, {});
    view.resize(440, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();

    const QString reason = QStringLiteral(
        "Your Deepgram API key in the keyring has a line break or another control character inside, so no session "
        "can start. Enter the key again in Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's "
        "\u201CShow Debug Menu\u201D shows it).");
    EXPECT_EQ(state.session()->startHold().reason(), reason);
    const HeldStart held = heldStart(view);
    EXPECT_EQ(held.title, QStringLiteral("An API key can't be used"));
    EXPECT_EQ(held.hint, reason);
    EXPECT_FALSE(held.startEnabled);
    EXPECT_EQ(held.tooltip, ToolTips::wrapped(reason));
    // The reason wraps inside the HUD's width.
    EXPECT_LE(view.idleState()->hint()->width(), view.width());
    saveHUDPicture(view, QStringLiteral("idle-broken-key.png"));

    // A click on the dimmed button starts nothing, and the factory builds no session at all.
    QTest::mouseClick(view.startStopButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state.session()->isRunning());
    EXPECT_TRUE(factory->snapshots.isEmpty());

    // Entered again: the hold is gone and Start works.
    state.keys()->setDeepgramKey(QStringLiteral("dg-key"));
    settle();
    EXPECT_EQ(view.idleState()->title()->text(), QStringLiteral("Ready when you are"));
    EXPECT_TRUE(view.startStopButton()->isEnabled());
}

// A start refused for a reason nothing held beforehand (the session could not be built) is told in the HUD
// too, not only in the control window's banner.
TEST_F(HUDViewTest, AStartRefusedFromTheHUDSaysWhyWhereTheTitleIs)
{
    // The scripted factory refuses to build the session with this message; no hold blocks Start
    // beforehand.
    const QString why = QStringLiteral("Couldn't initialise the suggestions model (nope). Pick a different model in Settings.");
    t.factory->refusal = why;
    // Precondition: nothing holds Start, so the refusal happens only at the click.
    ASSERT_TRUE(view->startStopButton()->isEnabled());
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().session()->isRunning());
    EXPECT_EQ(view->idleState()->title()->text(), QStringLiteral("The session didn't start"));
    EXPECT_EQ(view->idleState()->hint()->text(), why);
    EXPECT_TRUE(view->startStopButton()->isEnabled()); // nothing holds it: the user may try again
    saveHUDPicture(*view, QStringLiteral("idle-start-refused.png"));

    // Dismissed, or started after all: the title is the usual one again.
    t.factory->refusal.reset();
    // Clearing the session's last error is what brings the usual idle texts back.
    state().session()->setLastError(std::nullopt);
    settle();
    EXPECT_EQ(view->idleState()->title()->text(), QStringLiteral("Ready when you are"));
    EXPECT_EQ(view->idleState()->hint()->text(), QStringLiteral("Press Start before your call."));
}

// Checks the first state after launch: idle state only, no bottom area, the legend's two items,
// and the reported heights.
TEST_F(HUDViewTest, FreshLaunchShowsTheIdleStateAndNoBottomArea)
{
    EXPECT_TRUE(shown(view->idleState()));
    EXPECT_FALSE(shown(view->cueScroll()));
    EXPECT_FALSE(shown(view->toastRow()));
    EXPECT_FALSE(shown(view->captionLine()));
    EXPECT_FALSE(shown(view->askBar()));
    // The legend's label texts in child order; with every hot key registered these are exactly
    // hide and ask.
    QStringList legend;
    for (const QLabel* label : view->idleState()->legend()->findChildren<QLabel*>())
        legend.append(label->text());
    EXPECT_EQ(legend, (QStringList{QStringLiteral("hide"), QStringLiteral("ask")}));
    savePicture(QStringLiteral("idle"));

    // The first layout pass is reported, never a height of 0.
    ASSERT_FALSE(heights.isEmpty());
    EXPECT_FALSE(heights.contains(0));
    // The expected height follows whichever measure the card gives: its height for the current
    // width when that is positive, else its size-hint height.
    EXPECT_EQ(heights.last(), view->card()->heightForWidth(view->card()->width()) > 0
                                  ? view->card()->heightForWidth(view->card()->width())
                                  : view->card()->sizeHint().height());
}

// --- Cue list ---

TEST_F(HUDViewTest, ShowsTheNewestEightWithPositionsOverAll)
{
    // Twelve cues, listed newest first; the list shows only the eight newest.
    const QList<Suggestion> twelve = t.cues(12);
    setSuggestions(twelve);
    ASSERT_EQ(rows().size(), 8);
    EXPECT_FALSE(shown(view->idleState()));
    for (int row = 0; row < 8; ++row) {
        // Row 0 is the full card, and the other seven are folded rows; each must carry the same id
        // as the cue at its position.
        const QUuid id = row == 0 ? card(0)->suggestion().id
                                  : qobject_cast<CollapsedCueRow*>(rows()[row])->suggestion().id;
        EXPECT_EQ(id, twelve[row].id) << row;
    }
    ASSERT_NE(card(0), nullptr);
    // The position counts over all twelve cues, not over the eight rows shown.
    EXPECT_EQ(card(0)->positionLabel()->text(), QStringLiteral("1 of 12"));
    EXPECT_FALSE(shown(card(0)->collapseButton()));
    EXPECT_TRUE(card(0)->isLatest());

    // Opening the eighth row: a card labelled over all twelve, with a collapse button.
    QTest::mouseClick(rows()[7], Qt::LeftButton);
    settle();
    ASSERT_NE(card(7), nullptr);
    EXPECT_EQ(card(7)->positionLabel()->text(), QStringLiteral("8 of 12"));
    EXPECT_TRUE(shown(card(7)->collapseButton()));
    // An opened older card is drawn at 0.78 opacity, while the newest card is the one marked
    // latest.
    EXPECT_EQ(card(7)->shownOpacity(), 0.78);

    // setSuggestions clears first, so exactly eight cues still fill eight rows.
    setSuggestions(t.cues(8));
    EXPECT_EQ(rows().size(), 8);
    // With a single cue the position label is hidden.
    setSuggestions(t.cues(1));
    ASSERT_EQ(rows().size(), 1);
    EXPECT_FALSE(shown(card(0)->positionLabel()));
}

// Checks that a new cue keeps the existing row widgets and that an opened card stays open while
// its position shifts down by one.
TEST_F(HUDViewTest, RowsKeepTheirWidgetsAndOpenStateAsNewerCuesArrive)
{
    setSuggestions(t.cues(2));
    QWidget* newest = rows()[0];
    auto* older = qobject_cast<CollapsedCueRow*>(rows()[1]);
    ASSERT_NE(older, nullptr);
    // The opened state is followed by id, since the row's position changes when a cue arrives.
    const QUuid olderID = older->suggestion().id;

    QTest::mouseClick(older, Qt::LeftButton);
    settle();
    ASSERT_NE(card(1), nullptr);
    EXPECT_EQ(card(1)->positionLabel()->text(), QStringLiteral("2 of 2"));
    CueCard* opened = card(1);

    // A new cue: it becomes the full card "1 of 3"; the former newest folds; the opened one stays open.
    addSuggestion(t.cue(QStringLiteral("cue 3")));
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(card(0)->positionLabel()->text(), QStringLiteral("1 of 3"));
    EXPECT_NE(qobject_cast<CollapsedCueRow*>(rows()[1]), nullptr);
    // The folded row is a new widget, not the former newest card.
    EXPECT_NE(rows()[1], newest);
    EXPECT_EQ(card(2), opened) << "the opened card keeps its widget";
    EXPECT_EQ(opened->suggestion().id, olderID);
    EXPECT_EQ(opened->positionLabel()->text(), QStringLiteral("3 of 3"));
    // The open state is stored as a set of ids, so it survives the shift from position 2 to
    // position 3.
    EXPECT_TRUE(view->cueList()->expandedIDs().contains(olderID));

    // Its collapse button folds it again.
    QTest::mouseClick(opened->collapseButton(), Qt::LeftButton);
    settle();
    EXPECT_NE(qobject_cast<CollapsedCueRow*>(rows()[2]), nullptr);
    EXPECT_FALSE(view->cueList()->expandedIDs().contains(olderID));
}

TEST_F(HUDViewTest, CollapsedRowShowsAnAnswersQuestionCutAtTheEnd)
{
    // An answer cue with a long prompt, the question it answers.
    Suggestion answer = t.cue(QStringLiteral("The answer"), CueKind::Answer);
    answer.prompt = QStringLiteral("What did they promise about the delivery dates for the second phase of the "
                                   "project and the budget?");
    setSuggestions({t.cue(QStringLiteral("newest")), answer});
    auto* row = qobject_cast<CollapsedCueRow*>(rows()[1]);
    ASSERT_NE(row, nullptr);
    // A folded answer row shows its prompt, not the answer's text.
    EXPECT_EQ(row->line()->text(), *answer.prompt);
    EXPECT_TRUE(row->line()->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(row->ageLabel()->text(), QStringLiteral("just now"));
    // The age label is kept at its natural width, so the line gives way first.
    EXPECT_EQ(row->ageLabel()->width(), row->ageLabel()->sizeHint().width());
    EXPECT_EQ(row->toolTip(), QStringLiteral("Show this cue"));

    // Hovering brightens the row and leaves the pointer as it was; the full card above shows the hand.
    QTest::mouseMove(row, row->rect().center());
    settle();
    EXPECT_TRUE(row->isHovering());
    // No cursor is set on the row or on anything inside it, so the pointer keeps the view's shape
    // while the row brightens.
    EXPECT_FALSE(row->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(row->cursor().shape(), view->cursor().shape());
    for (const QWidget* inside : row->findChildren<QWidget*>())
        EXPECT_FALSE(inside->testAttribute(Qt::WA_SetCursor)) << inside->metaObject()->className();
    EXPECT_EQ(card(0)->cursor().shape(), Qt::PointingHandCursor);
}

// Checks that a thinking row appears while a question is answered, stays above newer cues, and
// leaves once the answer is listed.
TEST_F(HUDViewTest, ThinkingRowWhileAQuestionIsAnswered)
{
    // A question whose answer is on its way.
    startSession();
    // The question model's reply is held until releaseNext, so the question stays in the asking
    // state.
    t.questionModel->replyHeld(QStringLiteral("Twelve percent."));
    state().cues()->askQuestion(QStringLiteral("What growth did they promise?"));
    settle();
    ASSERT_TRUE(state().cues()->isAsking());
    EXPECT_FALSE(shown(view->idleState()));
    EXPECT_TRUE(shown(view->cueScroll()));
    EXPECT_TRUE(shown(view->cueList()->thinkingRow()));
    // The scroll area shows only for the thinking row; no cue row exists yet.
    EXPECT_TRUE(rows().isEmpty());

    addSuggestion(t.cue(QStringLiteral("a cue")));
    EXPECT_TRUE(shown(view->cueList()->thinkingRow()));
    EXPECT_LT(view->cueList()->thinkingRow()->y(), rows()[0]->y()) << "above the newest card";

    // Releasing the reply ends the asking state and lists the answer on top.
    ASSERT_TRUE(t.questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return !state().cues()->isAsking(); }));
    settle();
    EXPECT_FALSE(shown(view->cueList()->thinkingRow()));
    EXPECT_EQ(card(0)->suggestion().kind, CueKind::Answer) << "the answer came on top";
}

// --- Cue card ---

TEST_F(HUDViewTest, CardChipsByKindAndRewordState)
{
    setSuggestions({t.cue(QStringLiteral("A move"), CueKind::Move), t.cue(QStringLiteral("An answer"), CueKind::Answer)});
    CueCard* move = card(0);
    // A move cue's copy chip reads Use and is tinted orange.
    EXPECT_EQ(move->copyChip()->label(), QStringLiteral("Use"));
    EXPECT_EQ(move->copyChip()->tint(), Theme::orange());
    ASSERT_TRUE(shown(move->rewordChip()));
    EXPECT_TRUE(move->rewordChip()->isEnabled());
    EXPECT_EQ(move->rewordChip()->label(), QStringLiteral("Reword"));
    EXPECT_EQ(move->rewordChip()->iconName(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_EQ(move->rewordChip()->toolTip(), QStringLiteral("Ask for a different phrasing"));

    // A rewording under way: the cue model's answer is held.
    t.factory->cueModel->replyHeld(kRewordReply);
    state().cues()->reword(move->suggestion());
    settle();
    EXPECT_EQ(move->rewordChip()->label(), QStringLiteral("Rewording…"));
    // While rewording, the chip loses its icon and takes no clicks.
    EXPECT_TRUE(move->rewordChip()->iconName().isEmpty());
    EXPECT_FALSE(move->rewordChip()->isEnabled());
    ASSERT_TRUE(t.factory->cueModel->releaseNext());
    // rewordingIDs empties once the reply has been applied.
    ASSERT_TRUE(test::waitUntil([&] { return state().cues()->rewordingIDs().isEmpty(); }));
    settle();
    ASSERT_NE(card(0), nullptr);
    // The card shows the text from kRewordReply.
    EXPECT_EQ(card(0)->suggestion().text, QStringLiteral("Name the trade-off"));
    EXPECT_EQ(card(0)->rewordChip()->label(), QStringLiteral("Reword"));
    EXPECT_TRUE(card(0)->rewordChip()->isEnabled());

    // Opens the folded answer row, so its chips can be read.
    QTest::mouseClick(rows()[1], Qt::LeftButton);
    settle();
    CueCard* answer = card(1);
    ASSERT_NE(answer, nullptr);
    // An answer's chip reads Copy and is tinted mint, and answers get no reword chip.
    EXPECT_EQ(answer->copyChip()->label(), QStringLiteral("Copy"));
    EXPECT_EQ(answer->copyChip()->tint(), Theme::mint());
    EXPECT_FALSE(shown(answer->rewordChip()));

    // The session has stopped; its cues stay listed, and the chip says why it cannot be used.
    stopSession();
    ASSERT_EQ(rows().size(), 2);
    ASSERT_NE(card(0), nullptr);
    ASSERT_TRUE(shown(card(0)->rewordChip()));
    EXPECT_FALSE(card(0)->rewordChip()->isEnabled());
    EXPECT_EQ(card(0)->rewordChip()->toolTip(), QStringLiteral("Rewording needs a running session"));
}

TEST_F(HUDViewTest, UseCopiesAndRemovesSkipOnlyRemoves)
{
    // A question cue whose script has spaces at both ends; the clipboard receives the script,
    // trimmed.
    setSuggestions({t.cue(QStringLiteral("Ask about the budget"), CueKind::Question, QStringLiteral("  What's the budget?  ")),
                    t.cue(QStringLiteral("second"))});
    // A QPointer becomes null once the card is deleted, which is how its removal is seen.
    QPointer<CueCard> first = card(0);
    QTest::mouseClick(first->copyChip(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.desktop.copied, QStringList{QStringLiteral("What's the budget?")});
    EXPECT_TRUE(first.isNull()) << "the used card is gone";
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(card(0)->suggestion().text, QStringLiteral("second")) << "the next cue becomes the full card";
    EXPECT_EQ(view->toastText()->text(), QStringLiteral("Copied to clipboard"));
    EXPECT_TRUE(shown(view->toastRow()));

    // Skip removes the last cue without copying anything, so the clipboard list stays at one
    // entry.
    QTest::mouseClick(card(0)->skipChip(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(state().suggestions()->isEmpty());
    EXPECT_EQ(t.desktop.copied.size(), 1);
    EXPECT_TRUE(rows().isEmpty());
}

// Checks that a drag over the card's text selects without pinning, while a plain click, a click on
// the margin or the pin button each pins the cue.
TEST_F(HUDViewTest, AClickAnywhereOnTheCardPinsADragSelects)
{
    setSuggestions({t.cue(QStringLiteral("Ask them what success looks like in six months"))});
    WrappedText* text = card(0)->textBlock()->textLabel();

    // A drag across the selectable text selects and pins nothing.
    const QPoint from(2, text->height() / 2);
    const QPoint to(text->width() - 2, text->height() / 2);
    QTest::mousePress(text, Qt::LeftButton, {}, from);
    // A move event with the left button held is sent directly, so the press, move and release read
    // as one drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), text->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, {}, to);
    settle();
    EXPECT_FALSE(text->selectedText().isEmpty());
    // windows->made counts pinned windows; a drag makes none.
    EXPECT_TRUE(t.windows->made.empty());
    ASSERT_EQ(rows().size(), 1);

    // A plain click on the text pins.
    QPointer<CueCard> pinned = card(0);
    const QUuid pinnedID = pinned->suggestion().id;
    // A press and release at one point, with no move between, pins the cue.
    QTest::mouseClick(text, Qt::LeftButton, {}, from);
    settle();
    ASSERT_EQ(t.windows->made.size(), 1u);
    EXPECT_TRUE(state().cues()->pinnedSuggestions().contains(pinnedID));
    EXPECT_TRUE(pinned.isNull()) << "the pinned card is gone from the list";
    EXPECT_TRUE(state().suggestions()->isEmpty());

    // So does a click on the card's margin, and its pin button.
    setSuggestions({t.cue(QStringLiteral("one")), t.cue(QStringLiteral("two"))});
    // A point 4 px in from the card's corner, outside its text.
    QTest::mouseClick(card(0), Qt::LeftButton, {}, QPoint(4, 4));
    settle();
    EXPECT_EQ(t.windows->made.size(), 2u);
    // The pin button pins the second cue, leaving the list empty.
    QTest::mouseClick(card(0)->pinButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(t.windows->made.size(), 3u);
    EXPECT_TRUE(state().suggestions()->isEmpty());
}

// A reworded cue comes back with a new id, so an opened card's open state, kept by id, does not
// carry over and the new cue appears folded.
TEST_F(HUDViewTest, RewordingAnOpenedCardBringsItBackFolded)
{
    const Suggestion newest = t.cue(QStringLiteral("newest"));
    const Suggestion older = t.cue(QStringLiteral("older"));
    setSuggestions({newest, older});
    QTest::mouseClick(rows()[1], Qt::LeftButton);
    settle();
    ASSERT_NE(card(1), nullptr);
    // The rewording comes back with a new id at the same place.
    t.factory->cueModel->reply(QStringLiteral(R"({"cues":[{"kind":"question","text":"older, reworded"}]})"));
    state().cues()->reword(older);
    ASSERT_TRUE(test::waitUntil([&] { return state().cues()->rewordingIDs().isEmpty(); }));
    settle();
    ASSERT_EQ(rows().size(), 2);
    auto* row = qobject_cast<CollapsedCueRow*>(rows()[1]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->line()->text(), QStringLiteral("older, reworded"));
}

// Checks that ages and the elapsed pill update on the session tick while every row widget stays
// the same.
TEST_F(HUDViewTest, AgesAdvanceOnTheSessionTickWithoutRebuildingRows)
{
    setSuggestions({t.cue(QStringLiteral("newest")), t.cue(QStringLiteral("older"))});
    CueCard* newest = card(0);
    auto* older = qobject_cast<CollapsedCueRow*>(rows()[1]);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(newest->ageLabel()->text(), QStringLiteral("just now"));
    EXPECT_EQ(older->ageLabel()->text(), QStringLiteral("just now"));

    // Two steps on the manual clock: 12 s gives 00:12 and "12s ago"; 50 s more gives 62 s, shown
    // as 01:02 and "1m ago".
    for (const auto& [advance, tick, age] : {std::tuple{12s, "00:12", "12s ago"}, std::tuple{50s, "01:02", "1m ago"}}) {
        t.clock.advance(advance);
        settle();
        EXPECT_EQ(view->elapsedPill()->text(), QString::fromLatin1(tick));
        // Comparing pointers proves the rows were updated in place and not rebuilt.
        EXPECT_EQ(card(0), newest) << "the same widgets";
        EXPECT_EQ(rows()[1], older);
        EXPECT_EQ(newest->ageLabel()->text(), QString::fromUtf8(age));
        EXPECT_EQ(older->ageLabel()->text(), QString::fromUtf8(age));
    }
}

// Checks that one unbroken token wider than the card is broken inside itself, in both the text and
// the script.
TEST_F(HUDViewTest, ALongUnbrokenTokenWrapsInsideTheCard)
{
    const QString link = QStringLiteral("https://files.example.com/share/2024/board/Q3-roadmap-review-final-v7/"
                                        "attachments/0f3c9a7e5b1d4c2a9e8f1234567890abcdef?dl=1&session=abcdefghijklmnop");
    // The token appears in both the text and the script of one move cue.
    setSuggestions({t.cue(QStringLiteral("Open ") + link, CueKind::Move, link)});
    CueCard* shownCard = card(0);
    WrappedText* text = shownCard->textBlock()->textLabel();
    WrappedText* script = shownCard->textBlock()->scriptLabel();
    // Precondition: the token alone is wider than the card, so it must be broken within itself to
    // fit.
    ASSERT_GT(text->fontMetrics().horizontalAdvance(link), shownCard->width());
    // Every character is laid out inside the card, over several lines: nothing is cut at the edge.
    for (WrappedText* block : {text, script}) {
        // Each block's right edge lies within the card, it takes at least three lines, and its
        // height holds all of them.
        EXPECT_LE(block->mapTo(shownCard, QPoint(block->width(), 0)).x(), shownCard->width());
        EXPECT_GE(block->lineCountForWidth(block->width()), 3);
        EXPECT_GE(block->height(), block->heightForWidth(block->width()));
    }
    savePicture(QStringLiteral("long-token"));
}

TEST_F(HUDViewTest, TheLegendAndTheAskHintNameOnlyTheHotKeysThatAreRegistered)
{
    // A leftover transcript keeps the ask bar shown while idle, so its hint can be checked with no
    // session running.
    leaveATranscript(QStringLiteral("Hello"));
    struct Case {
        AppState::HotKeys keys;
        bool hide;
        bool ask;
    };
    // Four cases: all keys; ToggleHUD only, which names hide; Ask with Rebuild, which names ask
    // only, since Rebuild has no legend item; none, which hides the whole legend.
    for (const Case& c : {Case{kAllHotKeys, true, true}, Case{AppState::HotKey::ToggleHUD, true, false},
                          Case{AppState::HotKey::Ask | AppState::HotKey::Rebuild, false, true}, Case{{}, false, false}}) {
        // Labels any failure with the flag value of the case.
        SCOPED_TRACE(c.keys.toInt());
        state().setRegisteredHotKeys(c.keys);
        settle();
        EXPECT_EQ(shown(view->idleState()->hideLegendItem()), c.hide);
        EXPECT_EQ(shown(view->idleState()->askLegendItem()), c.ask);
        EXPECT_EQ(shown(view->idleState()->legend()), c.hide || c.ask);
        // The ask bar's trailing hint, while the field is blank.
        ASSERT_TRUE(shown(view->askBar()));
        EXPECT_EQ(shown(view->askBar()->hotKeyHint()), c.ask);
        // The field is blank, so the send button stays hidden.
        EXPECT_FALSE(shown(view->askBar()->sendButton()));
    }
}

// Checks that a double click on Start starts exactly one session, and that a disabled Start dims
// its whole capsule, not only the label.
TEST_F(HUDViewTest, ADoubleClickOnStartStartsOnceAndADisabledStartFadesWhole)
{
    // A double click as the platform delivers it: press, release, a double-click press, release.
    ASSERT_TRUE(state().session()->canStart());
    HUDStartStopButton* start = view->startStopButton();
    const QPoint centre = start->rect().center();
    QTest::mouseClick(start, Qt::LeftButton, {}, centre);
    // The second press arrives as a double-click event, as a platform delivers it, and must not
    // stop the session it just started.
    QMouseEvent doublePress(QEvent::MouseButtonDblClick, QPointF(centre), start->mapToGlobal(QPointF(centre)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(start, &doublePress);
    QTest::mouseRelease(start, Qt::LeftButton, {}, centre);
    settle();
    EXPECT_TRUE(state().session()->isRunning()) << "not stopped by the second click";
    EXPECT_EQ(t.factory->snapshots.size(), 1);
    // A click made right after, still within the toggle guard, is ignored.
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    EXPECT_TRUE(state().session()->isRunning());
    // Past the guard, the next click stops the session.
    t.clock.advance(SessionController::kToggleGuard);
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    EXPECT_FALSE(state().session()->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !state().session()->isFinalizing(); }));
    settle();

    // The capsule, not only its label, is drawn at 35 % while Start cannot be pressed.
    HUDStartStopButton* button = view->startStopButton();
    // A point 4 px in from the button's right edge at mid-height, meant to sample the capsule's
    // fill rather than the label.
    const QPoint capsuleOnly = button->mapTo(view.get(), QPoint(button->width() - 4, button->height() / 2));
    // Grabs one pixel of the view at that point.
    const auto seen = [&] { return view->grab(QRect(capsuleOnly, QSize(1, 1))).toImage().pixelColor(0, 0); };
    // Formats a colour as hex text for the failure message.
    const auto text = [](const QColor& c) { return c.name(QColor::HexArgb).toStdString(); };
    ASSERT_TRUE(button->isEnabled());
    const QColor enabled = seen();
    // The next session stopped, its debrief still being written.
    startSession();
    driver().stopHeld();
    settle();
    ASSERT_FALSE(button->isEnabled());
    const QColor disabled = seen();
    // Hiding the button shows the card behind it, the colour the disabled capsule blends with.
    button->hide();
    const QColor behind = seen();
    button->show();
    // What shows is the button over the card: disabled, 35 % of the green and 65 % of the card.
    for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue})
        EXPECT_NEAR((disabled.*channel)(), 0.35 * (enabled.*channel)() + 0.65 * (behind.*channel)(), 4)
            << text(enabled) << " " << text(disabled) << " " << text(behind);
    EXPECT_GT(enabled.green(), 200) << "full-strength green while enabled";
    // Releases the held debrief so no finalize outlives the test.
    driver().answerDebrief();
}

// Holds every animation of the view at `ms` into its run (fades and the column's move alike).
void holdMotionAt(QWidget& view, int ms)
{
    for (QVariantAnimation* animation : view.findChildren<QVariantAnimation*>()) {
        // Paused first, so the time set next stays fixed.
        animation->pause();
        animation->setCurrentTime(ms);
    }
}

// True only when the value lies strictly between the two ends, in either order: between(5, 10, 0)
// is true, between(10, 10, 0) is false.
bool between(int value, int from, int to)
{
    return std::min(from, to) < value && value < std::max(from, to);
}

// Checks how the list moves when cues change: a new cue, a card folding, an opened row and a
// skipped cue each at the midpoint and the end of the motion, and then with motion off.
TEST_F(HUDViewTest, WhenTheCuesChangeRowsFadeAndTheOthersMoveToTheirPlaces)
{
    // Full-length durations, so animations exist and can be held mid-run.
    Motion::setDurationScale(1);
    setSuggestions(t.cues(3));
    // Finishes the first fill's animations, so the baseline is taken at rest.
    holdMotionAt(*view, Motion::kListChangeMs);
    settle();
    QPointer<CueCard> formerNewest = card(0);
    QWidget* second = rows()[1];
    QWidget* third = rows()[2];
    const QRect cardWas = formerNewest->geometry();
    const int secondWas = second->y();
    const int thirdWas = third->y();

    // A new cue: it fades in on top as its room opens; the former newest card fades out as its room closes
    // while its folded row fades in below the new card; the rows below move down from where they stood, all
    // drawn in paint.
    addSuggestion(t.cue(QStringLiteral("cue 4")));
    // Holds everything halfway, while the new cue fades in and the rows below glide.
    holdMotionAt(*view, Motion::kListChangeMs / 2);
    const MovingColumn* column = view->cueList()->column();
    ASSERT_TRUE(column->isGliding());
    EXPECT_TRUE(Motion::isFading(rows()[0]));
    ASSERT_NE(qobject_cast<CollapsedCueRow*>(rows()[1]), nullptr);
    EXPECT_TRUE(Motion::isFading(rows()[1]));
    ASSERT_FALSE(formerNewest.isNull());
    // The former newest card is no longer a list row, but it is still alive as a leaving row of
    // the column until its fade ends.
    EXPECT_FALSE(rows().contains(formerNewest.data()));
    EXPECT_TRUE(Motion::isFading(formerNewest));
    EXPECT_TRUE(column->leavingRows().contains(formerNewest.data()));
    EXPECT_LT(column->shownRect(formerNewest).height(), cardWas.height()) << "its room closes as it goes";
    // A leaving card takes no clicks.
    EXPECT_TRUE(formerNewest->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(rows()[2], second);
    EXPECT_EQ(rows()[3], third);
    // Each lower row is headed below where it stood and is drawn strictly between its old and its
    // target position.
    for (QWidget* row : {second, third}) {
        const int was = row == second ? secondWas : thirdWas;
        EXPECT_GT(column->placeOf(row).y(), was);
        EXPECT_TRUE(between(row->y(), was, column->placeOf(row).y()))
            << was << " < " << row->y() << " < " << column->placeOf(row).y();
    }
    for (const QWidget* widget : view->cueList()->findChildren<QWidget*>())
        EXPECT_EQ(widget->graphicsEffect(), nullptr) << widget->metaObject()->className();
    savePicture(QStringLiteral("cue-arrives-mid-motion"));

    // At the end of the motion the leaving card is deleted and every row sits at its place, not
    // fading.
    holdMotionAt(*view, Motion::kListChangeMs);
    settle();
    EXPECT_FALSE(column->isGliding());
    EXPECT_TRUE(formerNewest.isNull()) << "the card that folded is gone";
    for (QWidget* row : rows()) {
        EXPECT_EQ(row->pos(), column->placeOf(row));
        EXPECT_FALSE(Motion::isFading(row));
    }
    // Second's new y: the new card's height replaces the old card's, and the folded row's height
    // plus 8 px is added above it. Example: 200 + 110 − 100 + 30 + 8 = 248.
    EXPECT_EQ(second->y(), secondWas + rows()[0]->height() - cardWas.height() + rows()[1]->height() + 8);

    // Opening a folded row swaps it at once: nothing fades or moves.
    QTest::mouseClick(rows()[2], Qt::LeftButton);
    settle();
    ASSERT_NE(card(2), nullptr);
    EXPECT_FALSE(Motion::isFading(card(2)));
    EXPECT_FALSE(column->isGliding());

    // A skipped cue fades out where it was and takes no clicks meanwhile; the rows below move up.
    QPointer<CueCard> skipped = card(2);
    const int skippedWas = skipped->y();
    QWidget* below = rows()[3];
    const int belowWas = below->y();
    QTest::mouseClick(skipped->skipChip(), Qt::LeftButton);
    settle();
    holdMotionAt(*view, Motion::kListChangeMs / 2);
    ASSERT_FALSE(skipped.isNull());
    EXPECT_TRUE(Motion::isFading(skipped));
    EXPECT_EQ(skipped->y(), skippedWas);
    EXPECT_TRUE(skipped->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The skipped card has left the rows, which number 3, while it is still alive and fading.
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(between(below->y(), belowWas, column->placeOf(below).y()));
    savePicture(QStringLiteral("cue-skipped-mid-motion"));
    holdMotionAt(*view, Motion::kListChangeMs);
    settle();
    EXPECT_TRUE(skipped.isNull());
    EXPECT_EQ(below->pos(), column->placeOf(below));
    // At the end the row below holds exactly the skipped card's old y.
    EXPECT_EQ(below->y(), skippedWas);

    // With motion off a change is at once.
    Motion::setDurationScale(0);
    addSuggestion(t.cue(QStringLiteral("cue 5")));
    EXPECT_FALSE(column->isGliding());
    for (QWidget* row : rows()) {
        EXPECT_FALSE(Motion::isFading(row));
        EXPECT_EQ(row->pos(), column->placeOf(row));
    }
    EXPECT_TRUE(view->cueList()->findChildren<QVariantAnimation*>().isEmpty());
}

// --- Bottom area and ask bar ---

TEST_F(HUDViewTest, AToastReplacesTheCaptionLineWhileItShows)
{
    // Checks that the toast row replaces the caption line while it shows, that a success toast
    // differs from an informational notice, and that the caption returns once the toast expires.
    startSession();
    EXPECT_TRUE(shown(view->captionLine()));
    EXPECT_TRUE(shown(view->askBar()));
    state().showToast(QStringLiteral("Copied to clipboard"));
    settle();
    EXPECT_TRUE(shown(view->toastRow()));
    EXPECT_FALSE(shown(view->captionLine()));
    // 16 px, the same height the caption tests assert for the caption line, so the swap keeps the
    // bottom area's height.
    EXPECT_EQ(view->toastRow()->height(), 16);
    // Something done carries the mint check mark; a notice that only informs does not read as a success.
    EXPECT_EQ(view->toastSymbol()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(view->toastSymbol()->color(), Theme::mint());
    // A notice from the cue engine reuses the toast row, with an info symbol and no mint.
    state().cues()->showNotice(QStringLiteral("No cue right now: nothing new stood out"));
    settle();
    EXPECT_EQ(view->toastText()->text(), QStringLiteral("No cue right now: nothing new stood out"));
    EXPECT_EQ(view->toastSymbol()->symbol(), QStringLiteral("info.circle"));
    EXPECT_NE(view->toastSymbol()->color(), Theme::mint());
    EXPECT_NE(view->toastText()->palette().color(QPalette::WindowText), Theme::mint());
    savePicture(QStringLiteral("notice"));
    // A toast after the notice restores the mint check and the mint text.
    state().showToast(QStringLiteral("Copied to clipboard"));
    settle();
    EXPECT_EQ(view->toastSymbol()->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(view->toastText()->palette().color(QPalette::WindowText), Theme::mint());
    // The manual clock is advanced past the toast's life, then the test polls until the row hides.
    t.clock.advance(1700ms);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !shown(view->toastRow());
    }));
    EXPECT_TRUE(shown(view->captionLine()));
}

// With a transcript left over, the ask bar stays shown after the session has stopped.
TEST_F(HUDViewTest, ALeftoverTranscriptKeepsTheAskBarWhileIdle)
{
    leaveATranscript(QStringLiteral("Hello"));
    EXPECT_FALSE(state().session()->isRunning());
    EXPECT_TRUE(shown(view->askBar()));
}

// Checks the ask bar's placeholder and hint, that blank input is kept and not sent, that a
// question is sent trimmed, and that input is locked while the answer is pending.
TEST_F(HUDViewTest, AskBarSendsTrimmedQuestionsAndKeepsBlankOnes)
{
    startSession();
    AskBar* bar = view->askBar();
    QLineEdit* field = bar->field();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Ask anything about this conversation…"));
    EXPECT_TRUE(shown(bar->hotKeyHint()));
    EXPECT_EQ(bar->hotKeyHint()->text(), QStringLiteral("Ctrl+Shift+Return"));

    // Spaces only: the hint stays, Return sends nothing and keeps them.
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_TRUE(shown(bar->hotKeyHint()));
    EXPECT_FALSE(shown(bar->sendButton()));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    EXPECT_TRUE(t.questionModel->calls().empty());

    // Line breaks are not trimmed for the trailing element, but sending them does nothing.
    field->setText(QStringLiteral("\n"));
    if (field->text() == QStringLiteral("\n")) {
        EXPECT_TRUE(shown(bar->sendButton()));
        QTest::mouseClick(bar->sendButton(), Qt::LeftButton);
        EXPECT_TRUE(t.questionModel->calls().empty());
    }

    t.questionModel->replyHeld(QStringLiteral("Twelve percent."));
    field->setText(QStringLiteral("  What growth did they promise? "));
    EXPECT_TRUE(shown(bar->sendButton()));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(t.questionModel->calls().size(), 1);
    // The question reaches the model trimmed, at the end of the user prompt after "MY QUESTION: ".
    EXPECT_TRUE(t.questionModel->calls().front().user.endsWith(QStringLiteral("MY QUESTION: What growth did they promise?")));
    // Sending clears the field.
    EXPECT_TRUE(field->text().isEmpty());
    settle();
    EXPECT_FALSE(field->isEnabled()) << "no input while the answer is pending";
    EXPECT_FALSE(bar->sendButton()->isEnabled());
    EXPECT_TRUE(shown(view->cueList()->thinkingRow()));

    // Releasing the answer re-enables the field and lists the answer as the only row.
    ASSERT_TRUE(t.questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return !state().cues()->isAsking(); }));
    settle();
    EXPECT_TRUE(field->isEnabled());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(card(0)->suggestion().kind, CueKind::Answer);
    EXPECT_FALSE(shown(view->cueList()->thinkingRow()));
}

TEST_F(HUDViewTest, AQuestionThatIsNotTakenStaysInTheFieldWithItsError)
{
    startSession();
    // The factory gives no language model, so the question cannot be taken at all.
    t.factory->languageModel = [](const QString&) -> std::shared_ptr<LanguageModel> { return nullptr; };
    QLineEdit* field = view->askBar()->field();
    field->setText(QStringLiteral("What did they say about pricing?"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // Since the question was never taken, the field keeps its text and the error shows under it.
    EXPECT_EQ(field->text(), QStringLiteral("What did they say about pricing?"));
    ASSERT_TRUE(shown(view->questionError()));
    EXPECT_EQ(view->questionError()->text(), QStringLiteral("Couldn't initialise the model for your question."));
}

TEST_F(HUDViewTest, AQuestionThatFailsComesBackWithItsError)
{
    startSession();
    QLineEdit* field = view->askBar()->field();
    // The question model will fail with a server error once released.
    t.questionModel->failHeld(Error{QStringLiteral("LLMClient"), 500, QStringLiteral("Server error")});
    field->setText(QStringLiteral("Who owns the rollout?"));
    QTest::keyClick(field, Qt::Key_Return);
    // The field is cleared on send, and the failure below puts the question back.
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(t.questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return shown(view->questionError());
    }));
    EXPECT_TRUE(view->questionError()->text().startsWith(QStringLiteral("Couldn't answer that: ")));
    EXPECT_EQ(field->text(), QStringLiteral("Who owns the rollout?"));
    EXPECT_TRUE(field->isEnabled());

    // The field keeps naming the question's failure, which is the session's error too, until the next question:
    // a later error of the session replaces it there, not here.
    EXPECT_EQ(state().session()->lastErrorText(), view->questionError()->text());
    driver().sessionError(QStringLiteral("Something else"));
    settle();
    EXPECT_EQ(state().session()->lastErrorText(), QStringLiteral("Something else"));
    ASSERT_TRUE(shown(view->questionError()));
    EXPECT_TRUE(view->questionError()->text().startsWith(QStringLiteral("Couldn't answer that: ")));
    // The next question clears the error; its held reply is released at the end so nothing stays
    // pending.
    t.questionModel->replyHeld(QStringLiteral("Dana owns it."));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_FALSE(shown(view->questionError()));
    ASSERT_TRUE(t.questionModel->releaseNext());
}

TEST_F(HUDViewTest, EscapeGivesUpTheFocusAndTheAskSignalTakesItBack)
{
    startSession();
    // The window is activated so that focus can be given to the field.
    view->activateWindow();
    QLineEdit* field = view->askBar()->field();
    EXPECT_FALSE(field->hasFocus()) << "the first state gives no focus";

    // The request is handled asynchronously, so the test polls for focus.
    state().cues()->requestAskFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    EXPECT_TRUE(view->askBar()->isFocused());
    EXPECT_EQ(view->askBar()->sparkle()->color(), Theme::mint());
    QTest::keyClicks(field, QStringLiteral("draft"));
    // Escape drops the focus but keeps the draft.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(view->askBar()->isFocused());
    EXPECT_EQ(field->text(), QStringLiteral("draft"));
    EXPECT_EQ(view->askBar()->sparkle()->color(), Theme::white(0.4));

    // A second request restores focus with the draft intact.
    state().cues()->requestAskFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->text(), QStringLiteral("draft"));
}

// --- Meters and caption ---

struct MeterCase {
    const char* name;
    // Whether the microphone capture runs.
    bool micActive;
    // Whether the microphone has not reported yet; the driver is passed its inverse.
    bool micPending;
    bool systemActive;
    // Expected: a meter for the microphone rather than its chip.
    bool micMeter;
    bool systemMeter;
    // The meter's tooltip, read only when the meter shows.
    const char* micTooltip;
};

class HUDMeterStates : public HUDViewTest, public ::testing::WithParamInterface<MeterCase> {};

// For each source exactly one of its meter and its warning chip is shown, and the test checks the
// texts of whichever one shows.
TEST_P(HUDMeterStates, MeterOrWarningChipPerSource)
{
    const MeterCase& c = GetParam();
    startSession();
    // The captures as the pipeline reports them.
    driver().capture(c.micActive, c.systemActive, !c.micPending);
    // Microphone level 3; false selects the microphone's bars, true the system's, as
    // LevelsLightTheBars shows.
    state().live()->setBars(3, false);
    settle();
    AudioMeters* meters = view->audioMeters();
    EXPECT_EQ(shown(meters->micMeter()), c.micMeter);
    EXPECT_EQ(shown(meters->micChip()), !c.micMeter);
    EXPECT_EQ(shown(meters->systemMeter()), c.systemMeter);
    EXPECT_EQ(shown(meters->systemChip()), !c.systemMeter);
    if (c.micMeter) {
        EXPECT_EQ(meters->micMeter()->toolTip(), QString::fromUtf8(c.micTooltip));
        // Pending: the tag at 30 % and the bars grey whatever the level.
        EXPECT_EQ(meters->micTag()->color(), Theme::white(c.micPending ? 0.3 : 0.5));
        // Even at level 3, a pending microphone lights no bar.
        EXPECT_EQ(meters->micBars()->isLit(0), !c.micPending);
    } else {
        EXPECT_EQ(meters->micChip()->label(), QStringLiteral("MIC OFF"));
        EXPECT_EQ(meters->micChip()->toolTip(), AudioMeters::kMicOffTooltip);
    }
    if (!c.systemMeter) {
        EXPECT_EQ(meters->systemChip()->label(), QStringLiteral("NO CALL AUDIO"));
        EXPECT_EQ(meters->systemChip()->symbol(), QStringLiteral("speaker.slash.fill"));
    }
}

// MicFailed shows MIC OFF for the microphone, and SystemAudioFailed shows NO CALL AUDIO for the
// call audio.
INSTANTIATE_TEST_SUITE_P(
    States, HUDMeterStates,
    ::testing::Values(MeterCase{"JustStarted", false, true, false, true, false, "Starting microphone…"},
                      MeterCase{"BothRunning", true, false, true, true, true, "Your microphone"},
                      MeterCase{"MicFailed", false, false, true, false, true, ""},
                      MeterCase{"SystemAudioFailed", true, false, false, true, false, "Your microphone"}),
    [](const auto& param) { return std::string(param.param.name); });

// Microphone bars are sky and system bars orange; level n lights bars 0 to n − 1.
TEST_F(HUDViewTest, LevelsLightTheBars)
{
    startSession();
    driver().capture(true, true);
    settle();
    LevelBars* mic = view->audioMeters()->micBars();
    LevelBars* system = view->audioMeters()->systemBars();
    EXPECT_EQ(mic->color(), Theme::sky());
    EXPECT_EQ(system->color(), Theme::orange());
    // No level has been set yet, so none of the four microphone bars is lit.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(mic->isLit(i));
    state().live()->setBars(4, false);
    state().live()->setBars(2, true);
    settle();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(mic->isLit(i));
    // System level 2 lights bars 0 and 1, so bar 1 is lit and bar 2 is not.
    EXPECT_TRUE(system->isLit(1));
    EXPECT_FALSE(system->isLit(2));
}

// Counts the paint events of every widget in a tree and where they were.
class PaintCounter : public QObject {
public:
    // Watches the root and every widget below it at construction; widgets created later are not
    // counted.
    explicit PaintCounter(QWidget* root)
    {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    // Each widget's painted area, accumulated in window coordinates.
    QHash<QWidget*, QRegion> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // Each region is moved into window coordinates, so regions from different widgets can
            // be combined and compared.
            painted[widget] += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint()));
        }
        // Returning false lets the paint go ahead.
        return false;
    }
};

// Checks that a level change repaints only the area of the meter bars, even with cues listed and
// audio running.
TEST_F(HUDViewTest, ALevelTickRepaintsOnlyTheMeters)
{
    startSession();
    driver().capture(true, true);
    setSuggestions(t.cues(3));
    // Lets pending paints finish before counting starts.
    QTest::qWait(50);
    settle();

    PaintCounter counter(view.get());
    state().live()->setBars(3, false);
    state().live()->setBars(1, true);
    settle();
    // Gives the repaint time to arrive before the regions are read.
    QTest::qWait(50);

    LevelBars* mic = view->audioMeters()->micBars();
    LevelBars* system = view->audioMeters()->systemBars();
    ASSERT_TRUE(counter.painted.contains(mic));
    ASSERT_TRUE(counter.painted.contains(system));
    // The bars' rectangles in view coordinates; the view is the window, which matches the
    // counter's coordinates.
    QRegion bars;
    for (LevelBars* b : {mic, system})
        bars += QRect(b->mapTo(view.get(), QPoint()), b->size());
    // Every painted region, minus the bars, must be empty for every widget, including widgets
    // lying under the bars.
    for (auto it = counter.painted.cbegin(); it != counter.painted.cend(); ++it) {
        // Whatever lies under the bars is drawn again behind them, and nothing outside them.
        EXPECT_TRUE((it.value() - bars).isEmpty()) << it.key()->metaObject()->className();
    }
}

struct CaptionCase {
    const char* name;
    Speaker speaker;
    bool isFinal;
    const char* tag;
    QColor tagColor;
    // The alpha at which the caption text is drawn.
    qreal textOpacity;
};

class HUDCaptionStates : public HUDViewTest, public ::testing::WithParamInterface<CaptionCase> {};

// Before any caption the line shows a placeholder; afterwards it shows the speaker tag in its
// colour and the text at the case's strength.
TEST_P(HUDCaptionStates, SpeakerTagAndTextStrength)
{
    const CaptionCase& c = GetParam();
    startSession();
    LiveCaptionLine* line = view->captionLine();
    EXPECT_TRUE(shown(line->placeholder()));
    EXPECT_EQ(line->placeholder()->text(), QStringLiteral("· · ·"));
    state().live()->setCaption(c.speaker, QStringLiteral("we could ship in March"), c.isFinal);
    settle();
    EXPECT_FALSE(shown(line->placeholder()));
    EXPECT_EQ(line->speakerTag()->text(), QString::fromUtf8(c.tag));
    EXPECT_EQ(line->speakerTag()->color(), c.tagColor);
    EXPECT_EQ(line->captionText()->color(), Theme::white(c.textOpacity));
    // The line keeps the 16 px height that the toast row matches.
    EXPECT_EQ(line->height(), 16);
}

// Interim text is drawn at 0.42 and final text at 0.62; THEM is orange and ME is sky.
INSTANTIATE_TEST_SUITE_P(States, HUDCaptionStates,
                         ::testing::Values(CaptionCase{"ThemInterim", Speaker::Them, false, "THEM", Theme::orange(), 0.42},
                                           CaptionCase{"ThemFinal", Speaker::Them, true, "THEM", Theme::orange(), 0.62},
                                           CaptionCase{"MeFinal", Speaker::Me, true, "ME", Theme::sky(), 0.62}),
                         [](const auto& param) { return std::string(param.param.name); });

// A caption far longer than the line is cut at its start, so its newest words stay visible.
TEST_F(HUDViewTest, ALongCaptionKeepsItsEnd)
{
    startSession();
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    text += QStringLiteral("finally");
    state().live()->setCaption(Speaker::Me, text, true);
    settle();
    const QString shownText = view->captionLine()->captionText()->shownText();
    EXPECT_TRUE(shownText.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(shownText.endsWith(QStringLiteral("finally")));
}

// Builds a full running state for a picture and then checks the header's items.
TEST_F(HUDViewTest, PictureOfARunningSessionWithCues)
{
    startSession();
    driver().capture(true, false);
    // 12:34 into the session, the cues 42 seconds old.
    t.clock.advance(12min + 34s - 42s);
    setSuggestions({t.cue(QStringLiteral("Ask which numbers they need first"), CueKind::Question,
                          QStringLiteral("Which numbers matter most for Friday?")),
                    t.cue(QStringLiteral("Offer a draft by Thursday"), CueKind::Move),
                    t.cue(QStringLiteral("About 12 % growth"), CueKind::Answer)});
    t.clock.advance(42s);
    state().live()->setBars(3, false);
    state().live()->setCaption(Speaker::Them, QStringLiteral("and that's why we need the numbers by Friday"), false);
    settle();
    // Refreshes the view before the picture is grabbed.
    view->refresh();
    savePicture(QStringLiteral("running"));
    EXPECT_EQ(view->elapsedPill()->text(), QStringLiteral("12:34"));
    // The capture runs without call audio, so the system chip shows with its tooltip.
    EXPECT_TRUE(shown(view->audioMeters()->systemChip()));
    EXPECT_EQ(view->audioMeters()->systemChip()->toolTip(), AudioMeters::kNoCallAudioTooltip);
    // The fullest header keeps every item at its natural size, the name too: the card is never narrower.
    EXPECT_EQ(view->nameLabel()->shownText(), QStringLiteral("Ostrevane"));
    // Even with every header item shown, the card is at least as wide as its minimum size hint.
    EXPECT_GE(view->card()->width(), view->card()->minimumSizeHint().width());
}

} // namespace
