// Starting and finishing sessions: the checks and their order, the live state, the elapsed time,
// what is saved, and saving before quitting. The microphone and the meeting audio are scripted, the
// on-device engine runs on a scripted recognizer, the language models are a fake HTTP server.
#include "tests/core/AppStateFixture.h"

#include "engine/MeetingPipeline.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <poppler-qt6.h>



using namespace ostrevane;
using namespace std::chrono_literals;
using Reply = test::FakeLanguageModelServer::Reply;

namespace {

// A complete debrief reply for the summary model. Its "overall" text is what later checks look for
// in lastSummary, in the saved file and in the PDF. It carries no language field.
const QString kDebrief = QStringLiteral(
    R"({"overall":"A focused pricing review.","narrative":"n","keyMoments":[],"topics":["pricing"],"decisions":[],)"
    R"("actionItems":[],"contributions":{"me":[],"them":[]},"userParticipation":{"strongMoments":[],"missedOpportunities":[]}})");

// A state on the on-device engine (scripted recognizer) with scripted captures and a fake model server;
// reports through `renderReport` (empty: the PDF exporter).
struct SessionFixture {
    // The order matters here. The recognizer's model name, the captures, the renderer and the
    // endpoints are put on the fixture before make() builds the state. After that the engine is
    // made, and the constructor waits for it to report ready, so each test starts on an engine
    // that can transcribe.
    explicit SessionFixture(const QByteArray& settings = {}, const QString& modelName = QStringLiteral("large-v3-turbo"),
                            ReportRenderer renderReport = {})
    {
        // This name is the one the report later prints, as in "Whisper small.en" versus "Whisper
        // large-v3-turbo".
        static_cast<test::FakeSpeechRecognizerFactory&>(*f.recognizerFactory).modelName = modelName;
        f.captures = captures;
        f.renderReport = std::move(renderReport);
        ServiceEndpoints endpoints;
        // Both language-model services point at the one fake server, so whichever provider a
        // request goes to, the handler below answers it.
        endpoints.openRouter = models.url();
        endpoints.anthropic = models.url();
        // Deepgram gets a loopback address that the fixture serves nothing on, so a test that
        // switches to it reaches no outside speech service.
        endpoints.deepgram = QUrl(QStringLiteral("http://127.0.0.1:9"));
        f.endpoints = endpoints;
        // The seeded lines pick the on-device engine and give a key; a test's own lines, such as
        // "translationEnabled=true\n", are appended and add to these.
        f.seed("transcriptionMode=whisper\nopenRouterKey=unused\n" + settings);
        state = f.make();
        // The key the fake server expects is set through keys(). This assignment is the one change
        // that OnlyChangedKeysAreWrittenAtStart later sees written.
        state->keys()->setOpenRouterKey(QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey));
        state->onDeviceModel()->ensureWhisperEngine();
        EXPECT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus().isReady(); }));
        // Keeps the recognizer the engine just created, so each test can script what the next
        // chunk will be heard as.
        recognizer = static_cast<test::FakeSpeechRecognizerFactory&>(*f.recognizerFactory).lastCreated.get();
        // The default handler captures the fixture, not the reply, so debriefReply is read when
        // each request arrives. A test can therefore swap it after construction, as the failure
        // tests do. Every other request gets an empty cue list.
        models.setHandler([this](const test::FakeLanguageModelServer::Request& request) {
            if (request.system().startsWith(QStringLiteral("You are a senior meeting analyst")))
                return debriefReply;
            return Reply::completion(QStringLiteral("{\"cues\":[]}"));
        });
    }

    // Four seconds of ME audio: the on-device engine transcribes it as one chunk.
    void speak(const char* text)
    {
        // The text is scripted before the audio arrives, so the chunk this buffer completes is
        // transcribed as exactly this text.
        recognizer->scriptTexts({text});
        // 128000 bytes is what the comment above calls four seconds, a full chunk; the 64000 bytes
        // used later is half of that and stays buffered in the engine.
        captures->microphone->onBuffer(QByteArray(128000, 1));
    }

    // The 120 s bound leaves room for the slowed models of some tests, whose replies come only
    // after several seconds.
    bool finished() { return test::waitUntil([&] { return !state->session()->isFinalizing(); }, 120s); }

    // The saved session file, parsed.
    QJsonObject savedFile() const
    {
        // When nothing has been saved yet, the open fails and an empty object comes back, so the
        // checks that follow fail instead of reading a file.
        QFile file(state->session()->lastSavedSession().value_or(QString()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Every model slow: translations, cues and the debrief answer only after `translationWait`, `wait`, `wait`.
    void slowModels(std::chrono::milliseconds translationWait, std::chrono::milliseconds wait)
    {
        // The waits are captured by value so the handler still has them after this call returns.
        // The interpreter prompt tells translation requests apart, and the analyst prompt tells
        // debrief requests apart. Everything else is a cue request and waits `wait` too.
        models.setHandler([=](const test::FakeLanguageModelServer::Request& request) {
            if (request.system().startsWith(QStringLiteral("You are a professional real-time interpreter")))
                return Reply::completion(QStringLiteral("tradotto")).after(translationWait);
            if (request.system().startsWith(QStringLiteral("You are a senior meeting analyst")))
                return Reply::completion(kDebrief).after(wait);
            return Reply::completion(QStringLiteral("{\"cues\":[]}")).after(wait);
        });
    }

    // The folder under the fixture's data directory where the state writes session files and
    // reports; tests list it before and after.
    QDir sessions() const { return QDir(f.dir.filePath(QStringLiteral("Ostrevane/sessions"))); }

    // The one file of the session folder with this suffix; empty when there is not exactly one.
    QString onlyFile(const char* suffix) const
    {
        // Matches files only, by suffix alone. For example, two PDFs or none both give an empty
        // string, which the callers compare against the paths the state reports.
        const QStringList names = sessions().entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files);
        return names.size() == 1 ? sessions().filePath(names.front()) : QString();
    }

    test::AppStateFixture f;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    test::FakeLanguageModelServer models;
    Reply debriefReply = Reply::completion(kDebrief);
    std::unique_ptr<AppState> state;
    test::FakeSpeechRecognizer* recognizer = nullptr;
};

// Same reading as savedFile but for any path; an unreadable or absent file gives an empty object
// rather than failing the test here.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Joins the text of every page with newlines. simplified() then folds all runs of whitespace to
// single spaces, so a phrase that the layout breaks across lines still matches a contains() check.
QString pdfText(const QString& path)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    // A file that fails to load gives empty text, which makes each contains() check on it fail.
    if (!document)
        return {};
    QString text;
    for (int i = 0; i < document->numPages(); ++i)
        text += document->page(i)->text(QRectF()) + QLatin1Char('\n');
    return text.simplified();
}

} // namespace

// Start checks run one at a time, and only the first that fails sets the error. The order shown is
// the suggestions model, then the translation model if translation is on, then whether the engine
// was made, then whether it is ready. A refusal leaves the transcript, the running flag and the
// last saved session as they were.
TEST(AppStateSession, ChecksRunInOrderAndAFailedOneOnlySetsTheError)
{
    test::AppStateFixture f;
    const auto captures = std::make_shared<test::FakeCaptureFactory>();
    f.captures = captures;
    f.renderReport = test::placeholderReportRenderer();
    // The empty suggestion model fails the first check; translationModelID=nope only counts once
    // translation is enabled.
    f.seed("suggestionModelID=\ntranscriptionMode=whisper\ntranslationModelID=nope\n");
    auto& recognizers = static_cast<test::FakeSpeechRecognizerFactory&>(*f.recognizerFactory);
    recognizers.hold(); // the on-device model stays loading until the last check
    auto state = f.make();
    // Waits for the key read to finish, so the refusals below come from the start checks alone.
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));

    // ConsoleCapture collects the lines logged from here on, which is how the unknown-id line is
    // caught.
    test::ConsoleCapture console;
    state->session()->startSession();
    // The empty model id shows as an empty pair of brackets in the message.
    EXPECT_EQ(state->session()->lastErrorText(),
              QStringLiteral("Couldn't initialise the suggestions model (). Pick a different model in Settings."));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] Unknown model id: ")));
    EXPECT_EQ(state->session()->lastError()->domain, QLatin1String(SessionController::kErrorDomain));
    EXPECT_EQ(state->session()->lastError()->code, SessionController::StartRefused);
    EXPECT_TRUE(state->transcript()->items().isEmpty());
    EXPECT_FALSE(state->session()->isRunning());

    // Translation off: its unknown model does not matter; the on-device engine is not made yet.
    state->settings()->setSuggestionModelID(QStringLiteral("openai/gpt-4o-mini"));
    state->session()->startSession();
    EXPECT_EQ(state->session()->lastErrorText(), QStringLiteral("Whisper engine not initialised."));

    // The engine is still not made here, yet the translation error shows, so the translation check
    // runs before the engine check.
    state->settings()->setTranslationEnabled(true);
    state->session()->startSession();
    EXPECT_EQ(state->session()->lastErrorText(), QStringLiteral("Couldn't initialise the translation model (nope). Pick a "
                                                 "different model in Settings, or disable translation."));

    // Made but not ready yet (its status reaches the state on a later pass).
    state->settings()->setTranslationEnabled(false);
    // The engine is made now, but hold() keeps it loading, so this start fails the readiness
    // check.
    state->onDeviceModel()->ensureWhisperEngine();
    state->session()->startSession();
    EXPECT_EQ(state->session()->lastErrorText(), QStringLiteral("Whisper model is not ready yet. Wait for the download to finish, "
                                                 "or switch engine in Settings."));
    EXPECT_TRUE(state->transcript()->items().isEmpty());
    EXPECT_FALSE(state->session()->isRunning());

    // Once a session has run and been finished, a refused start leaves its transcript and results alone.
    recognizers.release();
    // release() lets the held engine finish loading; the wait covers its ready status reaching the
    // state.
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus().isReady(); }));
    state->session()->startSession();
    // If the start is refused, the error text is printed with the failure.
    ASSERT_TRUE(state->session()->isRunning()) << state->session()->lastErrorText().value_or(QString()).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->micPending(); }));
    recognizers.lastCreated->scriptTexts({"kept"});
    captures->microphone->onBuffer(QByteArray(128000, 1)); // four seconds of ME audio: one chunk
    ASSERT_TRUE(test::waitUntil([&] { return state->transcript()->items().size() == 1; }));
    const QList<Utterance> kept = state->transcript()->items();
    state->session()->stopSession();
    // The 60 s bound covers the debrief and the save after the stop.
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }, 60s));
    const std::optional<QString> savedSession = state->session()->lastSavedSession();
    ASSERT_TRUE(savedSession.has_value());
    // Each entry changes settings so that one check fails, and the entries run in this order on
    // one state. The second entry restores a valid suggestion model so that the translation check
    // is the one that refuses.
    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"unknown suggestions model", [&] { state->settings()->setSuggestionModelID(QString()); }},
        {"unknown translation model",
         [&] {
             state->settings()->setSuggestionModelID(QStringLiteral("openai/gpt-4o-mini"));
             state->settings()->setTranslationEnabled(true);
         }},
    };
    for (const auto& [name, refuse] : refusals) {
        SCOPED_TRACE(name);
        refuse();
        state->session()->startSession();
        EXPECT_EQ(state->session()->lastError()->code, SessionController::StartRefused);
        EXPECT_FALSE(state->session()->isRunning());
        // Compared with the transcript and the saved path of the finished session, so a refused
        // start clears neither.
        EXPECT_EQ(state->transcript()->items(), kept);
        EXPECT_EQ(state->session()->lastSavedSession(), savedSession);
    }
}

TEST(AppStateSession, StartResetsTheLiveStateAndASecondStartChangesNothing)
{
    // The placeholder renderer makes a report without the real exporter. The first session here
    // exists only to leave a transcript, a PDF and an error for the next start to reset.
    SessionFixture s({}, QStringLiteral("large-v3-turbo"), test::placeholderReportRenderer());
    AppState& state = *s.state;
    // What the last session left: its transcript and report, and an error.
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("old");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    // A failing debrief leaves lastError set after this stop, so the start below has an error to
    // clear.
    s.debriefReply = Reply::error(500, "upstream down");
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());
    ASSERT_TRUE(state.session()->lastSavedPDF().has_value());
    ASSERT_TRUE(state.session()->lastError().has_value()); // the failed debrief
    // A listing of the folder before the second session, which says nothing and so must add no
    // file.
    const QStringList filesBefore = s.sessions().entryList(QDir::Files);
    // Closing the start gate keeps the next microphone from starting, so micPending stays true and
    // the state just after the start can be read.
    s.captures->prepareMicrophone = [](test::FakeMicrophone& mic) { mic.startGate.close(); };

    state.session()->startSession();
    EXPECT_TRUE(state.session()->isRunning());
    EXPECT_EQ(state.session()->status(), QStringLiteral("Starting audio capture…")); // the pipeline's first word
    EXPECT_TRUE(state.transcript()->items().isEmpty());
    EXPECT_FALSE(state.session()->lastErrorText().has_value());
    EXPECT_FALSE(state.session()->lastSavedPDF().has_value());
    EXPECT_TRUE(state.session()->micPending());
    EXPECT_FALSE(state.session()->micActive());
    // The elapsed label starts again from zero for the new session.
    EXPECT_EQ(state.session()->sessionElapsedLabel(), QStringLiteral("00:00"));

    // An error of the running session (a question that got no answer) stays through a second start.
    s.models.setHandler([](const test::FakeLanguageModelServer::Request& request) {
        // Only the question fails, with a 503, so the error comes from the running session rather
        // than from a start.
        if (request.user().contains(QStringLiteral("MY QUESTION: ")))
            return Reply::error(503, "busy");
        return Reply::completion(QStringLiteral("{\"cues\":[]}"));
    });
    state.askQuestion(QStringLiteral("what?"));
    ASSERT_TRUE(test::waitUntil([&] { return !state.cues()->isAsking(); }));
    const QString marker = QStringLiteral("Couldn't answer that: OpenRouter 503: busy");
    ASSERT_EQ(state.session()->lastErrorText(), marker);
    // Kept so the test can show that a second start reuses the running pipeline instead of
    // building a new one.
    const auto pipeline = state.session()->pipeline();
    state.session()->startSession();
    EXPECT_EQ(state.session()->pipeline(), pipeline);
    EXPECT_EQ(state.session()->lastErrorText(), marker);

    // Opening the gate lets the held microphone start; pending then clears and both captures
    // report active.
    s.captures->microphone->startGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    EXPECT_TRUE(state.session()->micActive());
    EXPECT_TRUE(state.session()->systemAudioActive());
    EXPECT_EQ(state.session()->status(), QStringLiteral("Listening (mic + system audio)"));

    // The flags change inside the stop call itself, before the finishing work is done, which is
    // why the start just after finds it finalizing.
    state.session()->stopSession();
    EXPECT_FALSE(state.session()->isRunning());
    EXPECT_TRUE(state.session()->isFinalizing());
    EXPECT_FALSE(state.session()->micActive());
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopping…"));
    state.session()->startSession(); // refused while finalizing
    EXPECT_FALSE(state.session()->isRunning());
    ASSERT_TRUE(s.finished());
    // No words were said, so nothing is saved. The question's error comes from the running session
    // and outlives both the second start and the stop.
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped — nothing was said"));
    EXPECT_EQ(state.session()->lastErrorText(), marker);
    EXPECT_EQ(s.sessions().entryList(QDir::Files), filesBefore); // nothing written for it
}

TEST(AppStateSession, ElapsedLabel)
{
    // A ManualClock, so elapsed time moves only when the test advances it.
    ManualClock clock;
    SessionFixture s;
    // The fixture's state was built without this clock, so it is dropped and make() builds a new
    // state that reads it.
    s.state.reset();
    s.f.clock = &clock;
    s.state = s.f.make();
    AppState& state = *s.state;
    // Deepgram mode needs no on-device model, so the session can start on the remade state without
    // waiting for an engine.
    state.settings()->setTranscriptionMode(TranscriptionMode::Deepgram);
    // Something to transcribe with: without a relay, the user's own speech key.
    state.keys()->setDeepgramKey(QStringLiteral("dg-test-key"));
    state.session()->startSession();
    ASSERT_TRUE(state.session()->isRunning()) << state.session()->lastErrorText().value_or(QString()).toStdString();
    struct Step {
        Milliseconds at;
        const char* label;
    };
    // Each step checks one boundary. 59.9 s truncates to 00:59, and 60 s is 01:00. At 3,600,000 ms
    // the label gains an hour field, as 1:00:00. At ten hours the hour field grows past one digit.
    const Step steps[] = {{59900ms, "00:59"}, {60000ms, "01:00"}, {3599000ms, "59:59"}, {3600000ms, "1:00:00"},
                          {36000000ms, "10:00:00"}};
    Milliseconds now{0};
    for (const Step& step : steps) {
        // The steps give absolute times, so the clock moves by the difference from the previous
        // step.
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(state.session()->sessionElapsedLabel(), QString::fromLatin1(step.label));
    }
    state.session()->stopSession();
    clock.advance(5s);
    EXPECT_EQ(state.session()->sessionElapsedLabel(), QStringLiteral("10:00:00")); // left as it was
    ASSERT_TRUE(s.finished());
}

TEST(AppStateSession, ASessionWithWordsIsDebriefedSavedAndReported)
{
    // The plain path, with the real PDF exporter since no renderer is given: one utterance leads
    // to a debrief, a session file and a report.
    SessionFixture s;
    AppState& state = *s.state;
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we agreed on the pricing");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    state.session()->stopSession();
    // Either condition ends the wait, so a debrief that is over quickly is not missed.
    ASSERT_TRUE(test::waitUntil([&] { return state.session()->isGeneratingSummary() || !state.session()->isFinalizing(); }));
    ASSERT_TRUE(s.finished());

    ASSERT_TRUE(state.session()->lastSummary().has_value());
    EXPECT_EQ(state.session()->lastSummary()->overall, QStringLiteral("A focused pricing review."));
    // kDebrief has no language field, so this English comes from the state, not from the reply.
    EXPECT_EQ(state.session()->lastSummary()->language, QStringLiteral("English"));
    ASSERT_TRUE(state.session()->lastSavedSession().has_value());
    ASSERT_TRUE(state.session()->lastSavedPDF().has_value());
    // The session file and its report share a base name, differing only in suffix.
    EXPECT_EQ(QFileInfo(*state.session()->lastSavedSession()).completeBaseName(), QFileInfo(*state.session()->lastSavedPDF()).completeBaseName());
    EXPECT_TRUE(QFileInfo::exists(*state.session()->lastSavedPDF()));
    // The real exporter writes which engine and which model transcribed the session.
    EXPECT_TRUE(pdfText(*state.session()->lastSavedPDF())
                    .contains(QStringLiteral("transcribed on-device with Whisper large-v3-turbo")));
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped — session saved"));
    EXPECT_FALSE(state.session()->lastErrorText().has_value());
    EXPECT_FALSE(state.session()->isGeneratingSummary());
}

TEST(AppStateSession, AFailedDebriefStillSavesAndAFailedSaveSaysSo)
{
    // Three failures in turn on one state: a failed debrief, a plain file where the sessions
    // folder should be, and a folder owned by another user.
    SessionFixture s;
    AppState& state = *s.state;
    // A 500 from the debrief; the save still goes ahead, only without a summary.
    s.debriefReply = Reply::error(500, "upstream down");
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("hello there everyone");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());
    EXPECT_FALSE(state.session()->lastSummary().has_value());
    EXPECT_EQ(state.session()->lastError()->code, SessionController::DebriefFailed);
    EXPECT_EQ(state.session()->lastErrorText(), QStringLiteral("Couldn't generate the debrief (the summary model didn't return a "
                                                "usable answer). Your transcript is saved — see History."));
    ASSERT_TRUE(state.session()->lastSavedSession().has_value());
    QFile file(*state.session()->lastSavedSession());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    // Saved without a summary key, yet with its one utterance.
    EXPECT_FALSE(saved.contains(QStringLiteral("summary")));
    EXPECT_EQ(saved.value(QStringLiteral("transcript")).toArray().size(), 1);

    // A session with only a cue whose file cannot be written reports the failure, not "nothing was said": the
    // cue is the answer to a question asked before anything was said.
    s.models.setHandler([](const test::FakeLanguageModelServer::Request& request) {
        if (request.user().endsWith(QStringLiteral("MY QUESTION: what?")))
            return Reply::completion(QStringLiteral("42"));
        return Reply::completion(QStringLiteral("{\"cues\":[]}"));
    });
    // Empties the sessions folder and then removes it, so that a plain file can take its path;
    // removeRecursively is the step that must succeed.
    QDir().rmdir(s.sessions().path());
    for (const QString& name : s.sessions().entryList(QDir::Files))
        s.sessions().remove(name);
    ASSERT_TRUE(s.sessions().removeRecursively());
    QFile blocker(s.sessions().path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    state.session()->startSession();
    ASSERT_TRUE(state.session()->isRunning());
    // A question asked before anything is said gives the session one cue and an empty transcript.
    state.askQuestion(QStringLiteral("what?"));
    ASSERT_TRUE(test::waitUntil([&] { return state.suggestions()->count() == 1; }));
    ASSERT_EQ(state.suggestions()->at(0).text, QStringLiteral("42"));
    ASSERT_TRUE(state.transcript()->items().isEmpty());
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());
    // Plain "Stopped" rather than "nothing was said", since the cue alone is something to save.
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped"));
    EXPECT_EQ(state.session()->lastError()->code, SessionController::SaveFailed);
    // The folder named is the one the files go to, wherever the data folder is.
    EXPECT_EQ(state.session()->lastErrorText(), QStringLiteral("Couldn't save the session to disk. Check free space and permissions "
                                                "for %1.").arg(s.sessions().path()));

    // A sessions folder that belongs to another user is not written, and the text says why rather than
    // sending the user to look for free space.
    ASSERT_TRUE(QFile::remove(s.sessions().path()));
    // A real folder replaces the blocking file, so only its owner can stop the save.
    ASSERT_TRUE(QDir().mkpath(s.sessions().path()));
    const QByteArray native = QFile::encodeName(s.sessions().path());
    // The owner change needs rights the test may lack; without it the rest cannot be shown, so the
    // test is skipped there.
    if (::chown(native.constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot hand a folder to another user here (tests run as root in CI)";
    state.session()->startSession();
    ASSERT_TRUE(state.session()->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("hello there everyone");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());
    EXPECT_EQ(state.session()->lastError()->code, SessionController::SaveFailed);
    EXPECT_EQ(state.session()->lastErrorText(),
              QStringLiteral("Couldn't save the session or its PDF report to disk: %1 belongs to another user, so nothing is "
                             "saved there.")
                  .arg(s.sessions().path()));
    // Nothing was written into the other user's folder.
    EXPECT_TRUE(s.sessions().entryList(QDir::Files).isEmpty());
}

TEST(AppStateSession, ADebriefThatCannotBeWrittenLeavesTheFileOfTheStopAndSaysSoAndThatTheReportIsMissingToo)
{
    // The file written at the stop must outlive a disk that stops taking more. The error names
    // both the debrief and the report, since both were lost.
    SessionFixture s;
    AppState& state = *s.state;
    // The 1.5 s delay leaves time to measure the stop's file before the debrief comes.
    s.debriefReply = Reply::completion(kDebrief).after(1500ms);
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we agreed on the pricing");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    state.session()->stopSession();
    // The file of the stop is written while the debrief is awaited; then the disk stops taking more.
    ASSERT_TRUE(test::waitUntil([&] { return state.session()->lastSavedSession().has_value(); }, 20s));
    const QString path = *state.session()->lastSavedSession();
    const qint64 written = QFileInfo(path).size();
    ASSERT_GT(written, 0);
    {
        // The limit is 16 bytes over the stop's file. That is room to keep it, but too little for
        // the file with its debrief. It is scoped so the limit ends once finishing does.
        const test::FileSizeLimit full(rlim_t(written) + 16); // the file with its debrief is larger
        ASSERT_TRUE(s.finished());
    }

    // The report, larger still, could not be written either: both are named.
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped — session saved without the debrief or the PDF report"));
    EXPECT_EQ(state.session()->lastError()->code, SessionController::SaveFailed);
    EXPECT_EQ(state.session()->lastErrorText(),
              QStringLiteral("Couldn't save the debrief or the PDF report to disk: the session file written at the "
                             "stop holds the transcript without the debrief. Check free space and permissions for %1.")
                  .arg(s.sessions().path()));
    // The report is missing from both the state and the folder.
    EXPECT_FALSE(state.session()->lastSavedPDF().has_value());
    EXPECT_TRUE(s.onlyFile(".pdf").isEmpty());
    // Which is what is on disk.
    EXPECT_EQ(state.session()->lastSavedSession(), path);
    const QJsonObject saved = readJson(path);
    EXPECT_EQ(saved.value(QStringLiteral("transcript")).toArray().size(), 1);
    EXPECT_FALSE(saved.contains(QStringLiteral("summary")));
    EXPECT_TRUE(state.session()->lastSummary().has_value()); // shown, though not on disk
}

TEST(AppStateSession, TheReportNamesTheModelTheSessionRanOnNotTheSettingsOfLater)
{
    // small.en is the model the session runs on. The debrief is delayed 1 s so the engine setting
    // can change while it is awaited.
    SessionFixture s({}, QStringLiteral("small.en"));
    AppState& state = *s.state;
    s.debriefReply = Reply::completion(kDebrief).after(1s);
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we agreed on the pricing");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    state.session()->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return state.session()->isGeneratingSummary(); }, 20s));
    state.settings()->setTranscriptionMode(TranscriptionMode::Deepgram); // while the debrief is awaited
    ASSERT_TRUE(s.finished());

    ASSERT_TRUE(state.session()->lastSavedPDF().has_value());
    const QString text = pdfText(*state.session()->lastSavedPDF());
    EXPECT_TRUE(text.contains(QStringLiteral("transcribed on-device with Whisper small.en"))) << text.toStdString();
    // Neither the later setting nor the fixture's default model leaks into the report.
    EXPECT_FALSE(text.contains(QStringLiteral("Deepgram"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("large-v3-turbo"))) << text.toStdString();
}

TEST(AppStateSession, SaveBeforeQuitGivesUpTheDebriefButNotTheSession)
{
    SessionFixture s;
    AppState& state = *s.state;
    // stalled() never answers, so saveBeforeQuit has to give up the debrief at its 500 ms bound to
    // save at all.
    s.debriefReply = Reply::stalled();
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("the last thing said");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));

    // Quitting while the session runs: it is stopped, and saved once the debrief is given up.
    const bool saved = test::run(state.saveBeforeQuit(500ms));
    EXPECT_TRUE(saved);
    ASSERT_TRUE(state.session()->lastSavedSession().has_value());
    EXPECT_TRUE(QFileInfo::exists(*state.session()->lastSavedSession()));
    EXPECT_FALSE(state.session()->lastSummary().has_value());
    // The stop still finishes after the quit save has returned.
    ASSERT_TRUE(s.finished());

    // Nothing running: nothing to wait for.
    EXPECT_TRUE(test::run(state.saveBeforeQuit(10ms)));
}

TEST(AppStateSession, OnlyChangedKeysAreWrittenAtStart)
{
    SessionFixture s;
    AppState& state = *s.state;
    // The OpenRouter key was assigned by the fixture; the others were never read as changed.
    state.session()->startSession();
    // The key write happens after startSession returns, so the test waits for the first entry.
    ASSERT_TRUE(test::waitUntil([&] { return !s.f.keyStore->writes.isEmpty(); }));
    // The list holds exactly one write, the key the fixture set; the keys never set are not
    // written.
    EXPECT_EQ(s.f.keyStore->writes,
              (QList<std::pair<QString, QString>>{{QStringLiteral("openrouter"),
                                                   QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey)}}));
    // Once written, the key no longer counts as changed.
    EXPECT_TRUE(state.keys()->changedApiKeys().isEmpty());
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());
}

TEST(AppStateSession, StopSavesTheSessionPromptlyWhateverTheModelsDoAndTheDebriefUpdatesIt)
{
    // Translations take 8 s and cues and the debrief 6 s. The stop must still save within 5 s by
    // dropping translations that have not answered within 3 s.
    SessionFixture s("translationEnabled=true\n");
    AppState& state = *s.state;
    s.slowModels(8s, 6s);
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we agreed on the pricing");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    s.speak("and on the launch date");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 2; }));
    // A weak_ptr, so the test can later see the pipeline freed without holding it alive.
    const std::weak_ptr<MeetingPipeline> pipeline = state.session()->pipeline();

    test::ConsoleCapture console;
    QElapsedTimer stopping;
    stopping.start();
    state.session()->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return state.session()->lastSavedSession().has_value(); }, 20s));
    EXPECT_LT(stopping.elapsed(), 5000); // the translations' own bound, not their time-out
    EXPECT_EQ(s.savedFile().value(QStringLiteral("transcript")).toArray().size(), 2);
    EXPECT_FALSE(s.savedFile().contains(QStringLiteral("summary")));
    // Saved while the session is still finalizing, that is, before the debrief.
    EXPECT_TRUE(state.session()->isFinalizing());
    EXPECT_TRUE(console.lines().contains(QStringLiteral(
        "[Pipeline] 2 queued translation(s) dropped: the translation model did not answer within 3 s of the stop")))
        << console.lines().join(QLatin1Char('\n')).toStdString();

    // The debrief follows and updates the file; the report comes last.
    ASSERT_TRUE(s.finished());
    EXPECT_TRUE(state.session()->lastSummary().has_value());
    EXPECT_TRUE(s.savedFile().contains(QStringLiteral("summary")));
    EXPECT_TRUE(state.session()->lastSavedPDF().has_value());
    // The dropped translations add no rows, now or after the pipeline ends.
    EXPECT_TRUE(state.translations()->isEmpty());
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped — session saved"));
    ASSERT_TRUE(test::waitUntil([&] { return pipeline.expired(); }, 20s)); // the dropped request ended too
    EXPECT_TRUE(state.translations()->isEmpty());
}

TEST(AppStateSession, QuittingWhileTheStopWaitsForTheModelsStillLeavesTheFileOnDisk)
{
    SessionFixture s("translationEnabled=true\n");
    AppState& state = *s.state;
    // The translation takes 6 s, longer than the 1 s quit bound, so the quit cannot wait for the
    // stop to finish.
    s.slowModels(6s, 6s);
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("the last thing said");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    const std::weak_ptr<MeetingPipeline> pipeline = state.session()->pipeline();

    // The stop is still waiting for the translation when the bound passes: what is in memory is saved.
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_TRUE(test::run(state.saveBeforeQuit(1s)));
    // Well under the 6 s the models take: the quit bound, not the models, decides when the save
    // happens.
    EXPECT_LT(quitting.elapsed(), 2500);
    ASSERT_TRUE(state.session()->lastSavedSession().has_value());
    EXPECT_TRUE(QFileInfo::exists(*state.session()->lastSavedSession()));
    EXPECT_EQ(s.savedFile().value(QStringLiteral("transcript")).toArray().size(), 1);

    ASSERT_TRUE(s.finished());
    EXPECT_FALSE(state.session()->lastSummary().has_value()); // given up when quitting
    ASSERT_TRUE(test::waitUntil([&] { return pipeline.expired(); }, 20s));
}

TEST(AppStateSession, TheEnginesLastWordsReachTheDebriefAndTheSessionFile)
{
    SessionFixture s;
    AppState& state = *s.state;
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we open with the budget");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    // Two seconds: less than a chunk, so the engine still holds it when the session stops.
    s.recognizer->scriptTexts({"and we close with the hiring plan"});
    // 64000 bytes is half a chunk, so it stays in the engine until the stop flushes it.
    s.captures->microphone->onBuffer(QByteArray(64000, 1));
    // One pass of events shows that the partial chunk is not transcribed before the stop.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.transcript()->items().size(), 1);
    state.session()->stopSession();
    ASSERT_TRUE(s.finished());

    const QJsonArray saved = s.savedFile().value(QStringLiteral("transcript")).toArray();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(1).toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("and we close with the hiring plan"));
    bool debriefHadThem = false;
    // Each debrief request overwrites the flag, so the result comes from the last debrief sent.
    for (const auto& request : s.models.requests()) {
        if (request.system().startsWith(QStringLiteral("You are a senior meeting analyst")))
            debriefHadThem = request.user().contains(QStringLiteral("and we close with the hiring plan"));
    }
    EXPECT_TRUE(debriefHadThem);
}

TEST(AppStateSession, ClearingWhileTheDebriefIsWrittenLeavesTheFinishedSessionWhole)
{
    SessionFixture s;
    AppState& state = *s.state;
    // One cue for the session, the debrief slow to come, and answers to questions at once.
    const auto cuesGiven = std::make_shared<int>(0);
    s.models.setHandler([cuesGiven](const test::FakeLanguageModelServer::Request& request) {
        if (request.system().startsWith(QStringLiteral("You are a senior meeting analyst")))
            return Reply::completion(kDebrief).after(1500ms);
        if (request.user().contains(QStringLiteral("MY QUESTION: ")))
            return Reply::completion(QStringLiteral("late answer"));
        if ((*cuesGiven)++ == 0)
            return Reply::completion(QStringLiteral(R"({"cues":[{"kind":"question","text":"Ask about the margin"}]})"));
        return Reply::completion(QStringLiteral("{\"cues\":[]}"));
    });
    state.session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return !state.session()->micPending(); }));
    s.speak("we agreed on the pricing");
    ASSERT_TRUE(test::waitUntil([&] { return state.transcript()->items().size() == 1; }));
    // cueNow makes the cue request that the counter answers with the single cue.
    state.cueNow();
    ASSERT_TRUE(test::waitUntil([&] { return state.suggestions()->count() == 1; }, 20s));
    const Suggestion cue = state.suggestions()->at(0);
    ASSERT_EQ(cue.text, QStringLiteral("Ask about the margin"));
    state.session()->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return state.session()->isGeneratingSummary(); }, 20s));

    state.clearSession(); // refused while the session is being finished
    EXPECT_EQ(state.transcript()->items().size(), 1);
    // Whatever else changes the shown lists meanwhile (an answer, a dismissed cue) is not written either: the
    // finish works from its copy taken when the pipeline stopped.
    state.cues()->dismiss(cue.id);
    // The question's answer takes the dismissed cue's place on screen. The checks below show that
    // neither change reaches the file.
    state.askQuestion(QStringLiteral("What did we agree?"));
    ASSERT_TRUE(test::waitUntil([&] { return !state.cues()->isAsking(); }));
    ASSERT_EQ(state.suggestions()->count(), 1);
    EXPECT_EQ(state.suggestions()->at(0).text, QStringLiteral("late answer"));
    ASSERT_TRUE(state.session()->isGeneratingSummary()) << "the debrief came before the changes";
    ASSERT_TRUE(s.finished());

    EXPECT_EQ(state.session()->lastErrorText(), std::nullopt);
    EXPECT_EQ(state.session()->status(), QStringLiteral("Stopped — session saved"));
    const QString file = s.onlyFile(".json");
    EXPECT_EQ(state.session()->lastSavedSession(), file);
    const QJsonObject saved = readJson(file);
    EXPECT_EQ(saved.value(QStringLiteral("summary")).toObject().value(QStringLiteral("overall")).toString(),
              QStringLiteral("A focused pricing review."));
    const QJsonArray transcript = saved.value(QStringLiteral("transcript")).toArray();
    ASSERT_EQ(transcript.size(), 1);
    EXPECT_EQ(transcript.at(0).toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("we agreed on the pricing"));
    // The file holds the cue from before the stop, not the late answer shown now.
    const QJsonArray suggestions = saved.value(QStringLiteral("suggestions")).toArray();
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_EQ(suggestions.at(0).toObject().value(QStringLiteral("text")).toString(), cue.text);

    // Exactly one report in the folder, and it is the one the state names.
    const QString report = s.onlyFile(".pdf");
    EXPECT_EQ(state.session()->lastSavedPDF(), report);
    const QString text = pdfText(report);
    // The report counts the copy's one line in its scorecard.
    EXPECT_TRUE(text.contains(QStringLiteral("YOU 1 · 100%"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("A focused pricing review."))) << text.toStdString();
}
