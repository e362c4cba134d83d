/*
 * Drives the user actions of AppState against fakes and checks what each leaves behind. The
 * actions covered are asking questions, cue-now requests, copying, dismissing, notices, rewording,
 * clearing, session errors and teardown, and where pinned cue panels are placed. The fixture wires
 * one AppState to a settings file in a temporary folder, a manual clock, fake captures, desktop
 * and panel factories, and two scripted language models. The SessionDriver puts transcripts, cues
 * and session states in place. Held replies let a test see the in-flight state before releasing an
 * answer, and waitUntil polls until the asynchronous result lands. The last test checks the flip
 * between Qt and design screen coordinates that panel placement relies on.
 */
#include "core/CueBoard.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "records/SessionStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "engine/MeetingPipeline.h"
#include "engine/transcription/DeepgramEngine.h"
#include "engine/cues/Prompts.h"

#include "tests/core/FakeKeyStore.h"
#include "tests/core/FakePinnedCueWindows.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Model reply in the JSON shape the cue parser reads, holding one question cue. Every rewording
// here uses it, so each reworded card ends up with exactly this text and, as the rewording test
// checks, no script.
const QString kRewordReply = QStringLiteral(R"({"cues":[{"kind":"question","text":"What would change your mind?"}]})");

// An AppState over its own settings file, a manual clock, a recording desktop layer, fake pinned panels and a
// scripted model for questions; a pipeline with its own scripted cue model is installed on demand, and the
// driver brings the session to the states a test needs. Finished sessions go to the temporary folder, with
// placeholder reports.
class AppStateActions : public ::testing::Test {
protected:
    // Order matters here. The factory gets its cueModel and its language-model hook before
    // AppState takes the services, and the driver is built last because it needs both the state
    // and the factory.
    void SetUp() override
    {
        AppStateServices services;
        // Settings go to an INI file inside the per-test temporary folder. gtest builds a fresh
        // fixture for each test, so every test starts from default settings and never touches real
        // ones.
        services.settings =
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<test::FakeKeyStore>();
        services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
        // The clock, desktop and store are handed over as raw pointers to fixture members. They
        // stay valid because state is declared after them and is therefore destroyed before them.
        services.clock = &clock;
        services.captures = captures;
        services.desktop = &desktop;
        services.pinnedWindows = windows;
        services.sessionStore = &store;
        services.renderReport = test::placeholderReportRenderer();
        factory->cueModel = cueModel;
        // The hook ignores the requested model name and always hands back questionModel, so
        // question calls never reach cueModel; which names were asked for shows up in
        // requestedModels.
        factory->languageModel = [this](const QString&) -> std::shared_ptr<LanguageModel> { return questionModel; };
        services.sessionFactory = factory;
        state = std::make_unique<AppState>(std::move(services));
        // The driver keeps references to both the state and the factory, so it has to be destroyed
        // before them; declaration order gives that.
        driver = std::make_unique<test::SessionDriver>(*state, *factory);
    }

    // Starts a session on scripted parts; its cues arrive in the state's list.
    std::shared_ptr<MeetingPipeline> installPipeline()
    {
        // Starting through the controller makes the factory build a pipeline wired to cueModel.
        // Returning it lets a test feed utterances straight in and inspect the suggestion engine.
        state->session()->startSession();
        return state->session()->pipeline();
    }

    // Runs after every test, including one whose assertions failed part way.
    void TearDown() override { test::endSessionQuietly(state.get()); }

    Suggestion cue(const QString& text, std::optional<QString> script = std::nullopt)
    {
        // Stamped with the manual clock's wall time, so timestamps compare exactly with
        // clock.wallNow() later on.
        return Suggestion::make(CueKind::Question, text, std::move(script), clock.wallNow());
    }

    // Declared first so that it is destroyed last. The store's folder and the settings file both
    // sit inside it.
    QTemporaryDir dir;
    SessionStore store{dir.path()};
    // Time moves only when a test calls advance, which makes the toast lifetimes, the toggle guard
    // and the level ticks exact to the millisecond.
    ManualClock clock;
    test::FakeDesktopServices desktop;
    // Records each panel it makes in made, together with its origin, suggestion, shown, closed and
    // destroyed flags and raise count. Tests also set the screen geometry and the keepClear
    // rectangles on it.
    std::shared_ptr<test::FakePinnedCueWindowFactory> windows = std::make_shared<test::FakePinnedCueWindowFactory>();
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    // Two separate scripted models: questionModel answers askQuestion, and cueModel answers cue
    // requests and rewordings through the pipeline. Their call lists therefore never mix.
    std::shared_ptr<test::ScriptedLanguageModel> questionModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<test::ScriptedLanguageModel> cueModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<test::ScriptedSessionFactory> factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    // A reference bound while the fixture is built. That works only because factory is declared,
    // and so initialised, before this member.
    const QStringList& requestedModels = factory->requestedModels;
    std::unique_ptr<AppState> state;
    std::unique_ptr<test::SessionDriver> driver;
};

// --- Questions ---

TEST_F(AppStateActions, QuestionsThatCannotBeAskedAreDroppedWithoutAWord)
{
    // Spies count every change, so an error or an asking flag that flickered on and off would
    // still be caught.
    QSignalSpy errors(state->session(), &SessionController::lastErrorChanged);
    QSignalSpy asking(state->cues(), &CueBoard::isAskingChanged);

    // No session and nothing said.
    state->askQuestion(QStringLiteral("What did they say?"));
    // With no session and an empty transcript, the question is dropped before any model or error
    // is touched.
    EXPECT_EQ(errors.count(), 0);
    // Blanks only, with a session running (its start clears the error, which is no error of a question).
    driver->start();
    errors.clear();
    // Text made only of spaces, tabs and newlines trims to nothing, so no model is even requested
    // and asking never turns on.
    state->askQuestion(QStringLiteral(" \n\t  \n"));
    EXPECT_TRUE(requestedModels.isEmpty());
    EXPECT_EQ(asking.count(), 0);

    // A second question while the first is being answered.
    questionModel->replyHeld(QStringLiteral("First answer"));
    // The held reply keeps this first question in flight, so isAsking stays true until it is
    // released.
    state->askQuestion(QStringLiteral("first"));
    ASSERT_TRUE(state->cues()->isAsking());
    // Refused while the first question is still being answered: there is still exactly one model
    // call and one model request.
    state->askQuestion(QStringLiteral("second"));
    EXPECT_EQ(questionModel->calls().size(), 1);
    EXPECT_EQ(requestedModels.size(), 1);

    // Releasing the held reply finishes the first question. Only its answer becomes a card,
    // carrying the first prompt, and no error is raised for the refused second question.
    ASSERT_TRUE(questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return !state->cues()->isAsking(); }));
    ASSERT_EQ(state->suggestions()->items().size(), 1);
    EXPECT_EQ(state->suggestions()->items().front().prompt, QStringLiteral("first"));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(state->session()->lastErrorText(), std::nullopt);
}

TEST_F(AppStateActions, AnAnswerArrivesAsTheFirstCardWithTheTrimmedQuestion)
{
    // The topic goes into the brief, and the system prompt is built from that brief, as the checks
    // on call.system show.
    state->brief()->setMeetingTopic(QStringLiteral("Budget review"));
    // The question's model is looked up by this setting's ID, which is the single entry expected
    // in requestedModels.
    state->settings()->setSuggestionModelID(QStringLiteral("openai/some-model"));
    const Suggestion older = cue(QStringLiteral("An older cue"));
    driver->cue(older);
    // The newlines and spaces around the reply are trimmed away from the card text.
    questionModel->replyHeld(QStringLiteral("\n  Twelve percent, said in the first minute.  \n"));

    // The question is trimmed at both ends before it is sent and before it is stored as the card's
    // prompt.
    state->askQuestion(QStringLiteral("  \nWhat growth did they promise?\t "));
    EXPECT_TRUE(state->cues()->isAsking());
    // The clock moves on while the answer is held. The card's timestamp is therefore when the
    // answer landed, five seconds after the question.
    clock.advance(5s);
    ASSERT_TRUE(questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return !state->cues()->isAsking(); }));

    EXPECT_EQ(requestedModels, QStringList{QStringLiteral("openai/some-model")});
    ASSERT_EQ(questionModel->calls().size(), 1);
    const test::ScriptedLanguageModel::Call& call = questionModel->calls().front();
    EXPECT_EQ(call.system, buildAskPrompt(state->brief()->meetingBrief()));
    EXPECT_TRUE(call.system.contains(QStringLiteral("Budget review")));
    // Nothing has been said yet, so the transcript section carries the placeholder line, followed
    // by the trimmed question.
    EXPECT_EQ(call.user, QStringLiteral("TRANSCRIPT SO FAR:\n(nothing has been said yet)\n\nMY QUESTION: "
                                        "What growth did they promise?"));
    EXPECT_EQ(call.maxTokens, 350);

    // The answer is inserted at the front; the older cue stays behind it, unchanged.
    ASSERT_EQ(state->suggestions()->items().size(), 2);
    const Suggestion& answer = state->suggestions()->items().front();
    EXPECT_EQ(answer.kind, CueKind::Answer);
    EXPECT_EQ(answer.text, QStringLiteral("Twelve percent, said in the first minute."));
    EXPECT_EQ(answer.prompt, QStringLiteral("What growth did they promise?"));
    EXPECT_EQ(answer.script, std::nullopt);
    EXPECT_EQ(answer.timestamp, clock.wallNow());
    EXPECT_FALSE(answer.id.isNull());
    EXPECT_NE(answer.id, older.id);
    EXPECT_EQ(state->suggestions()->items().back(), older);
}

TEST_F(AppStateActions, AQuestionAfterTheSessionCarriesOnlyTheLast250Utterances)
{
    // 300 lines with alternating speakers: even indices are Me and odd indices are Them.
    QList<Utterance> transcript;
    for (int i = 0; i < 300; ++i)
        transcript.append(Utterance::make(i % 2 ? Speaker::Them : Speaker::Me, QStringLiteral("line %1").arg(i),
                                          clock.wallNow()));
    driver->say(transcript);
    driver->stop(); // no session runs: the transcript it left alone allows the question
    ASSERT_FALSE(state->session()->isRunning());
    questionModel->reply(QStringLiteral("ok"));

    // Allowed with no session running, because the transcript of the stopped session is still
    // there.
    state->askQuestion(QStringLiteral("Who spoke last?"));
    ASSERT_TRUE(test::waitUntil([&] { return !state->cues()->isAsking(); }));

    QStringList lines;
    for (int i = 50; i < 300; ++i)
        lines.append((i % 2 ? QStringLiteral("THEM: line ") : QStringLiteral("ME: line ")) + QString::number(i));
    ASSERT_EQ(questionModel->calls().size(), 1);
    EXPECT_EQ(questionModel->calls().front().user, QStringLiteral("TRANSCRIPT SO FAR:\n") + lines.join('\n')
                                                       + QStringLiteral("\n\nMY QUESTION: Who spoke last?"));
}

TEST_F(AppStateActions, AFailedOrEmptyAnswerAddsNoCard)
{
    // Each case scripts a held outcome for the next question and gives the error text it should
    // leave, or none for a blank reply.
    struct Case {
        const char* name;
        std::function<void(test::ScriptedLanguageModel&)> script;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"failed",
         [](test::ScriptedLanguageModel& m) {
             // The stored description gets the prefix "Couldn't answer that: ", as the expected
             // text in this case shows.
             m.failHeld(Error{QStringLiteral("LLMClient"), 529, QStringLiteral("The provider is overloaded.")});
         },
         QStringLiteral("Couldn't answer that: The provider is overloaded.")},
        {"blank", [](test::ScriptedLanguageModel& m) { m.replyHeld(QStringLiteral(" \n \n")); }, std::nullopt},
    };
    // The cue list before asking; every case must leave it exactly as it is.
    const QList<Suggestion> before{cue(QStringLiteral("A cue"))};
    driver->cues(before);
    // The cases run in order in one fixture. The blank case therefore also proves that a new
    // question clears the error the failed case left, since it expects no question error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(*questionModel);
        state->askQuestion(QStringLiteral("Anything?"));
        EXPECT_TRUE(state->cues()->isAsking());
        ASSERT_TRUE(questionModel->releaseNext());
        ASSERT_TRUE(test::waitUntil([&] { return !state->cues()->isAsking(); }));
        EXPECT_EQ(state->suggestions()->items(), before);
        // The failure is the session's error, and the ask field's until the next question.
        const std::optional<Error>& error = state->cues()->questionError();
        EXPECT_EQ(error ? std::optional<QString>(error->description) : std::nullopt, c.error);
        if (c.error) {
            // A failure is also the session's error, with the QuestionFailed code; the ask field
            // and the session hold the same Error.
            EXPECT_EQ(state->session()->lastError(), error);
            EXPECT_EQ(state->session()->lastError()->code, SessionController::QuestionFailed);
        }
    }
    // A cleared session takes the failure with it.
    questionModel->failHeld(Error{QStringLiteral("LLMClient"), 529, QStringLiteral("Overloaded.")});
    state->askQuestion(QStringLiteral("Anything?"));
    ASSERT_TRUE(questionModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->questionError().has_value(); }));
    // Clearing drops the failure from both the ask field and the session.
    state->clearSession();
    EXPECT_FALSE(state->cues()->questionError().has_value());
    EXPECT_FALSE(state->session()->lastError().has_value());
}

TEST_F(AppStateActions, WithoutAModelClientTheQuestionStopsWithItsMessage)
{
    // The hook returns no client, so the question fails at once with its own message.
    factory->languageModel = [](const QString&) { return std::shared_ptr<LanguageModel>(); };
    driver->start();
    QSignalSpy asking(state->cues(), &CueBoard::isAskingChanged);
    state->askQuestion(QStringLiteral("Anything?"));
    ASSERT_TRUE(state->session()->lastError());
    EXPECT_EQ(state->session()->lastError(),
              SessionController::sessionError(SessionController::QuestionFailed,
                                              QStringLiteral("Couldn't initialise the model for your question.")));
    EXPECT_EQ(state->cues()->questionError(), state->session()->lastError());
    // The failure comes before the asking flag is ever raised, so the spy records no change at
    // all.
    EXPECT_FALSE(state->cues()->isAsking());
    EXPECT_EQ(asking.count(), 0);
}

TEST_F(AppStateActions, AnAnswerOrRewordingThatOutlivesTheStateIsDropped)
{
    // Three things are left in flight: a held answer, a held rewording and a notice timer.
    auto pipeline = installPipeline();
    const Suggestion card = cue(QStringLiteral("Ask about the budget"));
    driver->cue(card);
    questionModel->replyHeld(QStringLiteral("An answer"));
    cueModel->replyHeld(kRewordReply);
    state->askQuestion(QStringLiteral("Anything?"));
    state->cues()->reword(card);
    state->showToast(QStringLiteral("Keys saved"));
    // Only a weak reference is kept, so the test can see when the stopping pipeline is finally
    // freed.
    const std::weak_ptr<MeetingPipeline> stopping = pipeline;
    pipeline.reset();

    // The stop begins and the state is destroyed straight after. The replies released later must
    // find nothing to write into.
    state->session()->stopSession();
    state.reset();
    EXPECT_TRUE(questionModel->releaseNext());
    EXPECT_TRUE(cueModel->releaseNext());
    // Advancing lets the stop's timers fire. No pending timers afterwards shows that the notice's
    // timer went as well.
    clock.advance(2s);
    // The stop goes on without the state, on the clock it was given, and ends: nothing of it is left.
    EXPECT_TRUE(test::waitUntil([&] { return stopping.expired(); }));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// --- Cue now, copy, dismiss, notices, the PDF ---

TEST_F(AppStateActions, CueNowAsksAtOnceInPlaceOfTheWaitingDebounce)
{
    state->cueNow(); // no session: nothing to ask
    auto pipeline = installPipeline();
    // A final utterance from the other side arms the suggestion engine's debounce, which shows up
    // as a pending task.
    test::run(pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("Shall we look at next year's budget?")));
    ASSERT_TRUE(pipeline->suggestionEngine().hasPendingTask());
    cueModel->replyHeld(QStringLiteral(R"({"cues":[{"kind":"move","text":"Name the number first"}]})"));

    // cueNow cancels the waiting debounce and asks the model straight away, with the utterance in
    // its prompt.
    state->cueNow();
    EXPECT_FALSE(pipeline->suggestionEngine().hasPendingTask());
    ASSERT_EQ(cueModel->calls().size(), 1);
    EXPECT_TRUE(cueModel->calls().front().user.contains(QStringLiteral("next year's budget")));
    ASSERT_TRUE(cueModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return state->suggestions()->count() == 1; }));
    EXPECT_EQ(state->suggestions()->at(0).text, QStringLiteral("Name the number first"));
}

TEST_F(AppStateActions, ACueRequestThatBringsNothingSaysSo)
{
    auto pipeline = installPipeline();
    // Nothing said yet: there is nothing to ask about.
    state->cueNow();
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->hudToast().has_value(); }));
    EXPECT_EQ(*state->cues()->hudToast(), QStringLiteral("Nothing said yet to suggest from"));
    // Flagged as a notice, which tells it apart from a confirmation that something was done.
    EXPECT_TRUE(state->cues()->hudToastIsNotice()) << "it informs; nothing was done";
    EXPECT_TRUE(cueModel->calls().isEmpty());
    // After two seconds the notice is gone, so it cannot be mistaken for the one the next step
    // expects.
    clock.advance(2s);
    ASSERT_FALSE(state->cues()->hudToast().has_value());

    // Asked, and the model finds nothing worth a cue.
    test::run(pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("Let us carry on with the agenda.")));
    // An empty cues array is a valid reply with nothing in it. It earns a different notice from
    // having nothing to ask about.
    cueModel->reply(QStringLiteral(R"({"cues":[]})"));
    state->cueNow();
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->hudToast().has_value(); }));
    EXPECT_EQ(*state->cues()->hudToast(), QStringLiteral("No cue right now: nothing new stood out"));
    EXPECT_TRUE(state->cues()->hudToastIsNotice());
    EXPECT_EQ(state->suggestions()->count(), 0);
    clock.advance(2s);

    // A request that brings cues shows them and no notice.
    cueModel->reply(QStringLiteral(R"({"cues":[{"kind":"move","text":"Ask for the owner"}]})"));
    state->cueNow();
    ASSERT_TRUE(test::waitUntil([&] { return state->suggestions()->count() == 1; }));
    // Processing pending events lets any late notice surface before checking that none was shown.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->cues()->hudToast().has_value());
}

TEST_F(AppStateActions, TheStartStopControlIgnoresTheSecondClickOfADoubleClick)
{
    // A double click on Start: the second toggle comes within the guard and is ignored.
    state->toggleSession();
    ASSERT_TRUE(state->session()->isRunning());
    state->toggleSession();
    EXPECT_TRUE(state->session()->isRunning());
    clock.advance(SessionController::kToggleGuard - 1ms);
    state->toggleSession();
    EXPECT_TRUE(state->session()->isRunning());

    // Past the guard it stops; a double click on Stop does not start the next session at once.
    clock.advance(1ms);
    state->toggleSession();
    EXPECT_FALSE(state->session()->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }));
    // Straight after the stop, still inside the guard the stop re-armed, so nothing starts.
    state->toggleSession();
    EXPECT_FALSE(state->session()->isRunning());
    clock.advance(SessionController::kToggleGuard);
    state->toggleSession();
    EXPECT_TRUE(state->session()->isRunning());

    // A refused start arms nothing: the next click may start at once.
    clock.advance(SessionController::kToggleGuard);
    // stopHeld leaves the last session saving with its debrief held. A start is refused for as
    // long as that lasts.
    driver->stopHeld(); // the last session is still being saved: its debrief is on its way
    clock.advance(SessionController::kToggleGuard);
    state->toggleSession();
    ASSERT_FALSE(state->session()->isRunning());
    driver->answerDebrief();
    // The refused start armed no guard, so this click, with no clock advance, starts a session
    // once the debrief has arrived.
    state->toggleSession();
    EXPECT_TRUE(state->session()->isRunning());
}

TEST_F(AppStateActions, CopyingACardTakesItAwayAndSaysSoForATime)
{
    // The script has whitespace around it, and the clipboard gets the trimmed script. The pinned
    // card's script is only spaces, so its text is copied instead.
    const Suggestion scripted = cue(QStringLiteral("Ask about scope"), QStringLiteral("  Which parts are in scope?\n"));
    const Suggestion plain = cue(QStringLiteral("Mention the pilot"));
    const Suggestion pinned = cue(QStringLiteral("Pinned one"), QStringLiteral("   "));
    driver->cues({scripted, plain, pinned});
    state->cues()->pin(pinned);

    // Copying takes the card away: this one from the list, the next one from the pins, with its
    // panel closed.
    state->cues()->copyCue(scripted);
    state->cues()->copyCue(pinned);
    EXPECT_EQ(desktop.copied, (QStringList{QStringLiteral("Which parts are in scope?"), QStringLiteral("Pinned one")}));
    EXPECT_EQ(state->suggestions()->items(), QList<Suggestion>{plain});
    EXPECT_TRUE(state->cues()->pinnedWindows().empty());
    EXPECT_TRUE(state->cues()->pinnedSuggestions().isEmpty());
    EXPECT_TRUE(windows->made.front()->closed);

    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Copied to clipboard"));
    // The notice lasts 1600 ms: it is still up at 1599 ms and gone at 1600 ms.
    clock.advance(1599ms);
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Copied to clipboard"));
    clock.advance(1ms);
    EXPECT_EQ(state->cues()->hudToast(), std::nullopt);
}

TEST_F(AppStateActions, ANewerNoticeShowsForItsOwnFullTime)
{
    QSignalSpy toasts(state->cues(), &CueBoard::hudToastChanged);
    state->showToast(QStringLiteral("Copied to clipboard"));
    clock.advance(1000ms);
    // Replacing the notice at 1000 ms restarts the span. The first notice's end at 1600 ms passes
    // without effect, and the second ends at 2600 ms.
    state->showToast(QStringLiteral("Keys saved"));
    clock.advance(1599ms); // well past the first notice's end
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
    clock.advance(1ms);
    EXPECT_EQ(state->cues()->hudToast(), std::nullopt);
    // Three changes in all: the first notice, its replacement, and the clear at 2600 ms.
    EXPECT_EQ(toasts.count(), 3);

    // The same text again is shown again, for a fresh 1.6 s.
    state->showToast(QStringLiteral("Keys saved"));
    clock.advance(1000ms);
    // Reshowing the same text at 1000 ms restarts its 1600 ms. At 2000 ms it is still up, where
    // the first showing alone would have ended at 1600 ms.
    state->showToast(QStringLiteral("Keys saved"));
    clock.advance(1000ms);
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
}

TEST_F(AppStateActions, DismissRemovesTheCardAndItsPanel)
{
    const Suggestion a = cue(QStringLiteral("a"));
    const Suggestion b = cue(QStringLiteral("b"));
    driver->cues({a, b});
    state->cues()->pin(b);
    // Dismissing a listed card and then a pinned one: both are gone, and the pinned one's panel is
    // closed.
    state->cues()->dismiss(a.id);
    state->cues()->dismiss(b.id);
    EXPECT_TRUE(state->suggestions()->items().isEmpty());
    EXPECT_TRUE(state->cues()->pinnedWindows().empty());
    EXPECT_TRUE(state->cues()->pinnedSuggestions().isEmpty());
    EXPECT_TRUE(windows->made.front()->closed);
}

TEST_F(AppStateActions, OpenLastPDFOpensOnlyASavedReport)
{
    // No session has been saved yet, so there is nothing to open.
    state->openLastPDF();
    EXPECT_TRUE(desktop.opened.isEmpty());
    driver->say(Utterance::make(Speaker::Them, QStringLiteral("Let's look at the budget."), clock.wallNow()));
    // Stopping after something was said saves the session with its placeholder report. That
    // report's path is the one opened.
    driver->stop();
    const std::optional<QString> pdf = state->session()->lastSavedPDF();
    ASSERT_TRUE(pdf.has_value());
    state->openLastPDF();
    EXPECT_EQ(desktop.opened, QStringList{*pdf});
}

// --- Rewording ---

TEST_F(AppStateActions, RewordingLandsWhereverTheCardIsWhenItReturns)
{
    struct Case {
        const char* name;
        std::function<void(AppState&, const Suggestion&)> meanwhile;
    };
    const Case cases[] = {
        {"still in the list", [](AppState&, const Suggestion&) {}},
        {"pinned meanwhile", [](AppState& s, const Suggestion& card) { s.cues()->pin(card); }},
        {"dismissed meanwhile", [](AppState& s, const Suggestion& card) { s.cues()->dismiss(card.id); }},
    };
    // One pipeline serves all three cases. clearSession between them empties the cues and pins but
    // keeps the pipeline.
    installPipeline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->clearSession(); // the session goes on; its cues and pins go
        const Suggestion before = cue(QStringLiteral("before"));
        const Suggestion card = cue(QStringLiteral("Ask about the budget"), QStringLiteral("How much is there?"));
        const Suggestion after = cue(QStringLiteral("after"));
        driver->cues({before, card, after});
        cueModel->replyHeld(kRewordReply);
        const qsizetype callsBefore = cueModel->calls().size();

        state->cues()->reword(card);
        // The second press is ignored while the first runs: there is only one more call, and the
        // card's id appears in rewordingIDs once.
        state->cues()->reword(card); // a second press while the first runs
        EXPECT_EQ(cueModel->calls().size(), callsBefore + 1);
        EXPECT_TRUE(cueModel->calls().back().user.contains(QStringLiteral("Ask about the budget")));
        EXPECT_EQ(state->cues()->rewordingIDs(), QSet<QUuid>{card.id});

        // Between the request and the reply, the card may be pinned or dismissed.
        c.meanwhile(*state, card);
        const std::size_t panels = windows->made.size();
        // The advance gives the reworded card a later timestamp than the original, which the
        // listed case checks.
        clock.advance(3s);
        ASSERT_TRUE(cueModel->releaseNext());
        ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));
        // However the reply lands, the panel count stays the same: a pinned card's panel is
        // reused, never reopened.
        EXPECT_EQ(windows->made.size(), panels); // no panel is reopened

        const QString newText = QStringLiteral("What would change your mind?");
        // Still listed: the card is replaced at index 1 by a new card with a new id, the new text
        // and no script, with its neighbours kept.
        if (c.name == std::string_view("still in the list")) {
            ASSERT_EQ(state->suggestions()->items().size(), 3);
            const Suggestion& reworded = state->suggestions()->items()[1];
            EXPECT_EQ(reworded.text, newText);
            EXPECT_EQ(reworded.script, std::nullopt);
            EXPECT_NE(reworded.id, card.id);
            EXPECT_EQ(reworded.timestamp, clock.wallNow());
            EXPECT_EQ(state->suggestions()->items().front(), before);
            EXPECT_EQ(state->suggestions()->items().back(), after);
        } else if (c.name == std::string_view("pinned meanwhile")) {
            // Pinned meanwhile: the list holds only the neighbours, and the new suggestion is
            // stored under the original card's id, with its one panel.
            EXPECT_EQ(state->suggestions()->items(), (QList<Suggestion>{before, after}));
            ASSERT_EQ(state->cues()->pinnedSuggestions().keys(), QList<QUuid>{card.id});
            EXPECT_EQ(state->cues()->pinnedSuggestions().value(card.id).text, newText);
            EXPECT_EQ(state->cues()->pinnedWindows().count(card.id), 1u);
        } else {
            // Dismissed meanwhile: the reply is dropped, and neither the list nor the pins gain
            // anything.
            EXPECT_EQ(state->suggestions()->items(), (QList<Suggestion>{before, after}));
            EXPECT_TRUE(state->cues()->pinnedSuggestions().isEmpty());
        }
    }
}

TEST_F(AppStateActions, ARewordingThatComesBackEmptyLeavesTheCard)
{
    const Suggestion card = cue(QStringLiteral("Ask about the budget"));
    driver->cue(card);
    driver->stop(); // the card is left listed, without a session
    // With no session there is no pipeline to reword with, so nothing is started.
    state->cues()->reword(card);
    EXPECT_TRUE(state->cues()->rewordingIDs().isEmpty());

    installPipeline();
    driver->cue(card); // starting emptied the list
    // A reply that does not read as cues gives no rewording. The card stays as it was, and no
    // error is set.
    cueModel->reply(QStringLiteral("Sorry, I can't help with that."));
    state->cues()->reword(card);
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));
    EXPECT_EQ(cueModel->calls().size(), 1);
    EXPECT_EQ(state->suggestions()->items(), QList<Suggestion>{card});
    EXPECT_EQ(state->session()->lastErrorText(), std::nullopt);
}

// --- Clearing ---

TEST_F(AppStateActions, ClearingEmptiesTheListsAndKeepsARunningSessionGoing)
{
    // One pass with a running session and one after it has stopped, both in the same fixture; the
    // second pass starts from what the first one's clear left.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "at rest");
        driver->status(QStringLiteral("Listening"));
        driver->say(Utterance::make(Speaker::Me, QStringLiteral("Hello"), clock.wallNow()));
        const Suggestion card = cue(QStringLiteral("a"));
        const Suggestion pinned = cue(QStringLiteral("b"));
        driver->cues({card, pinned});
        state->cues()->pin(pinned);
        driver->translate(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Hallo"), QStringLiteral("Hello"),
                                                    clock.wallNow()));
        cueModel->replyHeld(kRewordReply);
        // The rewording is held, so it is still under way when the clear comes.
        state->cues()->reword(card); // still under way at the clear
        if (!running) {
            // Finished: its file, debrief and report are the last results.
            driver->stop();
            ASSERT_TRUE(state->session()->lastSavedSession().has_value());
            ASSERT_TRUE(state->session()->lastSavedPDF().has_value());
            ASSERT_TRUE(state->session()->lastSummary().has_value());
        }
        // A question that failed: the session's error.
        questionModel->fail(Error{QStringLiteral("LLMClient"), 529, QStringLiteral("Something failed")});
        state->askQuestion(QStringLiteral("Anything?"));
        ASSERT_TRUE(test::waitUntil([&] { return !state->cues()->isAsking(); }));
        ASSERT_EQ(state->session()->lastErrorText(), QStringLiteral("Couldn't answer that: Something failed"));
        clock.advance(90s);
        // Shown last, so the notice is still up at the clear, which leaves it in place.
        state->showToast(QStringLiteral("Keys saved"));
        const std::shared_ptr<MeetingPipeline> pipeline = state->session()->pipeline();
        EXPECT_EQ(pipeline != nullptr, running);

        // Clearing empties the transcript, cues, translations, pins and every last result and
        // error. It keeps the pipeline, the rewording in flight, the notice, and, while a session
        // runs, its status and start time.
        state->clearSession();
        EXPECT_TRUE(state->transcript()->items().isEmpty());
        EXPECT_TRUE(state->suggestions()->items().isEmpty());
        EXPECT_TRUE(state->translations()->items().isEmpty());
        EXPECT_TRUE(state->cues()->pinnedWindows().empty());
        EXPECT_TRUE(state->cues()->pinnedSuggestions().isEmpty());
        EXPECT_TRUE(windows->made.back()->closed);
        EXPECT_EQ(state->session()->lastErrorText(), std::nullopt);
        EXPECT_EQ(state->session()->lastSavedSession(), std::nullopt);
        EXPECT_EQ(state->session()->lastSavedPDF(), std::nullopt);
        EXPECT_EQ(state->session()->lastSummary(), std::nullopt);
        EXPECT_EQ(state->session()->pipeline(), pipeline);
        EXPECT_EQ(state->cues()->rewordingIDs(), QSet<QUuid>{card.id});
        EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
        if (running) {
            EXPECT_EQ(state->session()->status(), QStringLiteral("Listening"));
            EXPECT_EQ(state->session()->sessionStartedAt(), clock.wallNow());
        } else {
            EXPECT_EQ(state->session()->status(), QStringLiteral("Idle"));
            EXPECT_EQ(state->session()->sessionStartedAt(), std::nullopt);
        }
        clock.advance(2s);
        // The rewording comes back for a card no longer listed.
        ASSERT_TRUE(cueModel->releaseNext());
        ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));
        EXPECT_TRUE(state->suggestions()->items().isEmpty());
    }
}

// --- Session trouble and teardown ---

TEST_F(AppStateActions, CaptureReportsThatArriveAfterTheStopAreIgnored)
{
    state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->micPending(); }));
    EXPECT_TRUE(state->session()->micActive());
    // The callbacks are copied now, so the test can still call them after the stop, the way a late
    // report would.
    const MeetingPipeline::Callbacks callbacks = factory->lastCallbacks;
    // The capture thread stores the meeting audio's level; the live bars read it on their own tick.
    const QByteArray loud(3200, char(100));
    const PcmCallback systemAudio = captures->systemCaptures.back()->onBuffer; // as the capture thread holds it
    // Called from a separate thread, as capture code does. The bars change only on the next level
    // tick, here showing 4.
    std::thread([&] { systemAudio(loud); }).join();
    clock.advance(LiveActivity::kLevelTick);
    EXPECT_EQ(state->live()->systemBars(), 4);

    state->session()->stopSession();
    // A late report after the stop, saying everything is capturing, must not turn the indicators
    // back on.
    callbacks.onCaptureState(CaptureState{true, true, true});
    std::thread([&] { systemAudio(loud); }).join();
    // Three ticks give the level display time to fall to zero after the late buffer.
    clock.advance(LiveActivity::kLevelTick * 3);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->session()->micActive());
    EXPECT_FALSE(state->session()->micPending());
    EXPECT_FALSE(state->session()->systemAudioActive());
    EXPECT_EQ(state->live()->systemBars(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }));
}

TEST_F(AppStateActions, AnErrorIsWithdrawnWhenItsTroubleEndsOrTheSessionStops)
{
    state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->micPending(); }));
    // A microphone drop becomes the session's error, and its return withdraws it.
    captures->microphone->onStateChange(false);
    ASSERT_TRUE(test::waitUntil([&] { return state->session()->lastErrorText().has_value(); }));
    EXPECT_TRUE(state->session()->lastErrorText()->startsWith(QStringLiteral("Microphone dropped")));
    captures->microphone->onStateChange(true);
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->lastError().has_value(); }));

    // Only the trouble that ended goes, known by its domain and code whatever its words: not the other
    // side's (even in the same words), and not a later error that took its place.
    const QString domain = QLatin1String(DeepgramEngine::kErrorDomain);
    const Error meLost{domain, DeepgramEngine::MeStreamFailed, QStringLiteral("Deepgram ME disconnected — reconnecting…")};
    const Error themLost{domain, DeepgramEngine::ThemStreamFailed, QStringLiteral("Deepgram ME disconnected — reconnecting…")};
    const Error service{domain, DeepgramEngine::ServiceError, QStringLiteral("Deepgram: Too many requests")};
    factory->lastEngineCallbacks.onError(meLost);
    // Ending the other side's stream error, even with identical words, leaves this one standing,
    // because the code differs.
    factory->lastEngineCallbacks.onErrorEnded(themLost);
    EXPECT_EQ(state->session()->lastErrorText(), meLost.description);
    // The same domain and code in different words does end it.
    factory->lastEngineCallbacks.onErrorEnded(Error{domain, DeepgramEngine::MeStreamFailed, QStringLiteral("other words")});
    EXPECT_FALSE(state->session()->lastError().has_value());
    factory->lastEngineCallbacks.onError(meLost);
    factory->lastEngineCallbacks.onError(service);
    // A later service error took the place of the stream error, so ending the stream error leaves
    // the service error shown.
    factory->lastEngineCallbacks.onErrorEnded(meLost);
    EXPECT_EQ(state->session()->lastErrorText(), service.description);
    state->session()->setLastError(std::nullopt); // as the user dismisses it

    // A dropped microphone is not "being reconnected" once the session has stopped.
    captures->microphone->onStateChange(false);
    ASSERT_TRUE(test::waitUntil([&] { return state->session()->lastErrorText().has_value(); }));
    // Stopping withdraws the microphone error at once, before finalising is done.
    state->session()->stopSession();
    EXPECT_FALSE(state->session()->lastError().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }));
}

TEST_F(AppStateActions, AStateDestroyedWhileItsSessionRunsEndsTheSessionsTasks)
{
    state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->micPending(); }));
    const std::weak_ptr<MeetingPipeline> pipeline = state->session()->pipeline();
    const std::weak_ptr<test::FakeTranscriptionEngine> engine = factory->lastEngine;
    ASSERT_FALSE(engine.expired());
    // Destroying the state without a stop must free the pipeline, and with it the engine that its
    // feed tasks held, straight away.
    state.reset(); // no stop, no quit
    EXPECT_TRUE(pipeline.expired());
    // The feed tasks held the engine while they waited for audio.
    EXPECT_TRUE(engine.expired());
}

// --- Pinned cues ---

TEST_F(AppStateActions, PanelsOpenInARowLeftwardsFromTheRightEdge)
{
    // Qt's available area (0, 25, 1440×850) on a 900-high screen: the top of the visible frame is at 875.
    QList<Suggestion> cards;
    for (const char* text : {"one", "two", "three"})
        cards.append(cue(QLatin1String(text)));
    driver->cues(cards);
    for (const Suggestion& card : cards)
        state->cues()->pin(card);

    ASSERT_EQ(windows->made.size(), 3u);
    // First panel at x = 1440 - 754 = 686 and y = 875 - 280 = 595.
    EXPECT_EQ(windows->made[0]->origin, QPointF(686, 595));
    // Second panel one step of 354 further left: 686 - 354 = 332.
    EXPECT_EQ(windows->made[1]->origin, QPointF(332, 577));
    // -22 is too far left, and 12 would cover the second panel: a row lower, 14 below it.
    EXPECT_EQ(windows->made[2]->origin, QPointF(12, 577 - 14 - 220));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(windows->made[i]->suggestion, cards[qsizetype(i)]);
        EXPECT_TRUE(windows->made[i]->shown);
        EXPECT_EQ(windows->made[i]->raises, 1);
        EXPECT_EQ(state->cues()->pinnedSuggestions().value(cards[qsizetype(i)].id), cards[qsizetype(i)]);
    }
    EXPECT_TRUE(state->suggestions()->items().isEmpty());
    // The next origin follows the same rule, a further 14 + 220 lower.
    EXPECT_EQ(state->cues()->nextPinnedOrigin(), QPointF(12, 577 - 14 - 220 - 14 - 220));

    // A screen not at the origin: the step and the margin count from its own edges.
    state->cues()->unpinAll();
    // Converted: 1080 - (0 + 1000) = 80, so the frame runs from 80 up to 1080. The origin is x =
    // 1920 + 1280 - 754 = 2446 and y = 1080 - 280 = 800.
    windows->qtAvailableGeometry = QRectF(1920, 0, 1280, 1000);
    windows->primaryHeight = 1080;
    EXPECT_EQ(state->cues()->nextPinnedOrigin(), QPointF(1920 + 1280 - 754, 80 + 1000 - 280));
}

TEST_F(AppStateActions, PanelsOpenClearOfTheHUDsWhereTheyAreNow)
{
    // A 1600 x 1000 screen (visible frame 0..1600 x 0..1000 in design coordinates) with both HUDs at
    // their usual places: the suggestion HUD 440 wide 20 from the right edge, the translation HUD 500
    // wide 14 to its left, both 20 below the top.
    windows->qtAvailableGeometry = QRectF(0, 0, 1600, 1000);
    windows->primaryHeight = 1000;
    // Design y grows upward, so 980 - 186 = 794 puts the HUD's top at 980, which is 20 below the
    // screen's top edge at 1000.
    const QRectF hud(1140, 980 - 186, 440, 186);
    const QRectF translation(626, 980 - 106, 500, 106);
    windows->keepClear = {hud, translation};

    QList<Suggestion> cards;
    for (const char* text : {"one", "two", "three", "four"})
        cards.append(cue(QLatin1String(text)));
    driver->cues(cards);
    for (const Suggestion& card : cards)
        state->cues()->pin(card);
    ASSERT_EQ(windows->made.size(), 4u);
    // Each placed frame is checked against both HUDs, every earlier panel, the left margin of 12
    // and the screen's bottom.
    const QSizeF size(PinnedCueWindow::kWidth, PinnedCueWindow::kHeight);
    for (std::size_t i = 0; i < windows->made.size(); ++i) {
        const QRectF frame(windows->made[i]->origin, size);
        SCOPED_TRACE(i);
        EXPECT_FALSE(frame.intersects(hud));
        EXPECT_FALSE(frame.intersects(translation));
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(frame.intersects(QRectF(windows->made[j]->origin, size))) << "covers panel " << j;
        EXPECT_GE(frame.left(), 12);
        EXPECT_GE(frame.bottom(), 0);
    }
    // Leftwards in the usual steps of 354 first: past both HUDs in the row they are in.
    EXPECT_EQ(windows->made[0]->origin, QPointF(1600 - 754 - 2 * 354, 720));
    // The second's usual place (492, 702) covers the translation HUD, one step left the first panel, and
    // the left edge comes next: a row lower, 14 below the lowest panel in the way.
    EXPECT_EQ(windows->made[1]->origin, QPointF(1600 - 754 - 354, 720 - 14 - 220));

    // The frames are read at each pin: a HUD moved out of the way frees the usual place.
    state->cues()->unpinAll();
    windows->made.clear();
    // One HUD moved to the lower left leaves the usual place free: x = 1600 - 754 = 846, y = 720.
    windows->keepClear = {QRectF(20, 20, 440, 186)};
    state->cues()->pin(cue(QStringLiteral("five")));
    EXPECT_EQ(windows->made.front()->origin, QPointF(1600 - 754, 720));

    // A window as tall as the control window in every row: the clear place nearest the usual one, here right of
    // the window and under the HUD.
    state->cues()->unpinAll();
    windows->made.clear();
    windows->keepClear = {hud, QRectF(206, 108, 902, 785)};
    state->cues()->pin(cue(QStringLiteral("window")));
    // x = 1108 + 14, where 1108 = 206 + 902 is the window's right edge; y = 794 - 234 = 560, just
    // under the HUD.
    EXPECT_EQ(windows->made.front()->origin, QPointF(1108 + 14, hud.y() - 14 - 220));

    // With no room anywhere, the usual place.
    state->cues()->unpinAll();
    windows->made.clear();
    windows->keepClear = {QRectF(0, 0, 1600, 1000)};
    state->cues()->pin(cue(QStringLiteral("six")));
    // Everything is covered, so placement falls back to the usual place, 846, 720.
    EXPECT_EQ(windows->made.front()->origin, QPointF(1600 - 754, 720));
}

TEST_F(AppStateActions, PinningAPinnedCueOnlyBringsItsWindowForward)
{
    const Suggestion card = cue(QStringLiteral("one"));
    const Suggestion other = cue(QStringLiteral("other"));
    driver->cues({card, other});
    state->cues()->pin(card);
    QSignalSpy pinned(state->cues(), &CueBoard::pinnedSuggestionsChanged);
    QSignalSpy listedIn(state->suggestions(), &QAbstractItemModel::rowsInserted);
    QSignalSpy listedOut(state->suggestions(), &QAbstractItemModel::rowsRemoved);

    // Only the existing panel is raised a second time. The pin map does not change, and no list
    // rows are added or removed.
    state->cues()->pin(card); // a second press on a card still shown, as a view may send it
    ASSERT_EQ(windows->made.size(), 1u);
    EXPECT_EQ(windows->made.front()->raises, 2);
    EXPECT_EQ(pinned.count(), 0);
    EXPECT_EQ(listedIn.count() + listedOut.count(), 0);
    EXPECT_EQ(state->suggestions()->items(), QList<Suggestion>{other});
}

TEST_F(AppStateActions, WithoutAScreenOrPanelsPinningStillKeepsTheCue)
{
    // With no available geometry, the next origin falls back to (0, 0) and the pin still opens
    // there.
    windows->qtAvailableGeometry.reset();
    EXPECT_EQ(state->cues()->nextPinnedOrigin(), QPointF(0, 0));
    const Suggestion a = cue(QStringLiteral("a"));
    state->cues()->pin(a);
    EXPECT_EQ(windows->made.front()->origin, QPointF(0, 0));

    // No panel factory at all: the maps still agree and the cue leaves the list.
    test::FakeDesktopServices desktopOfItsOwn;
    const auto bareFactory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    AppStateServices services;
    // A second settings file in the same folder, so this state shares none of the fixture state's
    // settings.
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Other.conf")), QSettings::IniFormat);
    services.keyStore = std::make_shared<test::FakeKeyStore>();
    services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    services.clock = &clock;
    services.captures = captures;
    services.desktop = &desktopOfItsOwn;
    // No panel factory is given. The pinned-window map still gets one entry for the pin and stays
    // in step with the suggestion map.
    services.sessionFactory = bareFactory;
    services.sessionStore = &store;
    AppState bare(std::move(services));
    test::SessionDriver bareDriver(bare, *bareFactory);
    const Suggestion b = cue(QStringLiteral("b"));
    bareDriver.cue(b);
    bare.cues()->pin(b);
    // A repeat pin adds nothing to either map.
    bare.cues()->pin(b);
    EXPECT_TRUE(bare.suggestions()->items().isEmpty());
    EXPECT_EQ(bare.cues()->pinnedWindows().size(), 1u);
    EXPECT_EQ(bare.cues()->pinnedSuggestions().keys(), QList<QUuid>{b.id});
    EXPECT_EQ(bare.cues()->nextPinnedOrigin(), QPointF(0, 0));
    // Without a factory, a rebuild keeps the pinned cue under its id.
    bare.rebuildPinnedCues();
    EXPECT_EQ(bare.cues()->pinnedSuggestions().keys(), QList<QUuid>{b.id});
    bare.cues()->unpin(b.id);
    EXPECT_TRUE(bare.cues()->pinnedWindows().empty());
    EXPECT_TRUE(bare.cues()->pinnedSuggestions().isEmpty());
    // Ended here because TearDown deals only with the fixture's own state.
    test::endSessionQuietly(&bare);
}

TEST_F(AppStateActions, UnpinClosesOneKnownPanelAndIgnoresOthers)
{
    const Suggestion a = cue(QStringLiteral("a"));
    const Suggestion b = cue(QStringLiteral("b"));
    state->cues()->pin(a);
    state->cues()->pin(b);
    QSignalSpy pinned(state->cues(), &CueBoard::pinnedSuggestionsChanged);

    // An unknown id is ignored: no signal, and both panels stay open.
    state->cues()->unpin(QUuid::createUuid());
    EXPECT_EQ(pinned.count(), 0);
    EXPECT_EQ(state->cues()->pinnedWindows().size(), 2u);
    EXPECT_EQ(state->cues()->pinnedSuggestions().size(), 2);
    EXPECT_FALSE(windows->made[0]->closed);
    EXPECT_FALSE(windows->made[1]->closed);

    // Unpinning a known id closes and destroys only that panel and drops it from both maps.
    state->cues()->unpin(a.id);
    EXPECT_TRUE(windows->made[0]->closed);
    EXPECT_TRUE(windows->made[0]->destroyed);
    EXPECT_FALSE(windows->made[1]->closed);
    EXPECT_EQ(state->cues()->pinnedWindows().count(a.id), 0u);
    EXPECT_EQ(state->cues()->pinnedSuggestions().keys(), QList<QUuid>{b.id});
}

TEST_F(AppStateActions, ARebuildKeepsEveryPanelWhereItWasWithWhatItShowed)
{
    // With nothing pinned, a rebuild makes no panels.
    state->rebuildPinnedCues();
    EXPECT_TRUE(windows->made.empty());
    EXPECT_TRUE(state->cues()->pinnedWindows().empty());

    installPipeline();
    const Suggestion dragged = cue(QStringLiteral("dragged"));
    const Suggestion reworded = cue(QStringLiteral("to be reworded"));
    state->cues()->pin(dragged);
    state->cues()->pin(reworded);
    const QRectF draggedFrame(40, 120, 340, 220);
    // The dragged panel's frame is set directly; the other panel keeps the frame it was made with.
    state->cues()->pinnedWindows().at(dragged.id)->setFrame(draggedFrame);
    const QRectF rewordedFrame = *state->cues()->pinnedWindows().at(reworded.id)->frame();
    // A rewording of the pinned panel leaves a newer suggestion under the old key.
    cueModel->reply(kRewordReply);
    state->cues()->reword(reworded);
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));
    // After a pinned card is reworded, the map keeps the old key with the new suggestion, whose id
    // differs from the key.
    const Suggestion newer = state->cues()->pinnedSuggestions().value(reworded.id);
    ASSERT_EQ(newer.text, QStringLiteral("What would change your mind?"));
    ASSERT_NE(newer.id, reworded.id);

    // The rebuild closes and destroys both old panels and makes two new ones. It re-keys the
    // reworded pin under its new suggestion's id, and carries each frame over.
    state->rebuildPinnedCues();
    ASSERT_EQ(windows->made.size(), 4u);
    EXPECT_TRUE(windows->made[0]->closed && windows->made[0]->destroyed);
    EXPECT_TRUE(windows->made[1]->closed && windows->made[1]->destroyed);
    ASSERT_EQ(state->cues()->pinnedWindows().size(), 2u);
    ASSERT_EQ(state->cues()->pinnedWindows().count(dragged.id), 1u);
    ASSERT_EQ(state->cues()->pinnedWindows().count(newer.id), 1u);
    EXPECT_EQ(state->cues()->pinnedWindows().at(dragged.id)->frame(), draggedFrame);
    EXPECT_EQ(state->cues()->pinnedWindows().at(newer.id)->frame(), rewordedFrame);
    EXPECT_EQ(state->cues()->pinnedWindows().at(newer.id)->suggestion(), newer);
    EXPECT_EQ(state->cues()->pinnedSuggestions().size(), 2);
    EXPECT_EQ(state->cues()->pinnedSuggestions().value(dragged.id), dragged);
    EXPECT_EQ(state->cues()->pinnedSuggestions().value(newer.id), newer);
}

// --- Screen coordinates ---

TEST(ScreenCoordinates, FlipsBetweenQtAndDesignCoordinates)
{
    struct Case {
        QRectF qt;
        qreal primaryHeight;
        QRectF design;
    };
    // Design y is primaryHeight - (Qt y + height). For the bottom dock, 900 - (0 + 800) = 100; for
    // the second screen, 1080 - (-200 + 1400) = -120.
    const Case cases[] = {
        // A 25-high top panel on a 1440×900 screen.
        {QRectF(0, 25, 1440, 850), 900, QRectF(0, 25, 1440, 850)},
        // A bottom dock: the area starts at the top in Qt and 100 up in design coordinates.
        {QRectF(0, 0, 1440, 800), 900, QRectF(0, 100, 1440, 800)},
        // A second screen right of a 1080-high primary and taller than it.
        {QRectF(1920, -200, 1280, 1400), 1080, QRectF(1920, -120, 1280, 1400)},
    };
    for (const Case& c : cases) {
        // Each case is checked in both directions, so the two conversions undo each other exactly.
        EXPECT_EQ(designRectFromQt(c.qt, c.primaryHeight), c.design);
        EXPECT_EQ(qtRectFromDesign(c.design, c.primaryHeight), c.qt);
    }
}

} // namespace
