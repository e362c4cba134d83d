// The session's three parts, each built from its own inputs without an AppState: the finisher alone (what it
// writes, asks and announces, in order, and what each failure leaves), the controller (its start checks, a
// start built by the factory, the pipeline's reports landing in the lists, the hand-over to its finisher) and
// the cue board (questions, and when one may be asked).
#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "core/SessionFinisher.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/MeetingPipeline.h"
#include "engine/llm/LLMClient.h"
#include "records/SessionStore.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>



using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

const QDateTime kStartedAt(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

// A factory whose pipeline can be refused, as a real one refuses a session it cannot build.
class RefusingSessionFactory final : public test::ScriptedSessionFactory {
public:
    using ScriptedSessionFactory::ScriptedSessionFactory;

    Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot& snapshot,
                                                          MeetingPipeline::Callbacks callbacks,
                                                          EngineCallbacks engine) override
    {
        if (refusal)
            return Error{QStringLiteral("Session"), 1, *refusal};
        return ScriptedSessionFactory::makePipeline(snapshot, std::move(callbacks), std::move(engine));
    }

    std::optional<QString> refusal;
};

// Everything the three parts take, owned here: settings over a file in a temporary folder, keys over a fake
// key store, the on-device model over the fake recognizer factory, the three lists, sessions built by the
// scripted factory, a session store in the temporary folder, a manual clock and placeholder reports. The
// summary model answers debriefs, the question model the typed questions (the suggestion model's id).
struct PartsInputs {
    // `keysHeld`: the key store holds every read until keyStore->releaseAll().
    explicit PartsInputs(bool keysHeld = false) : keyStore(heldIf(keysHeld))
    {
        factory->languageModel = [this](const QString& modelID) -> std::shared_ptr<LanguageModel> {
            if (modelID == settings.summaryModelID())
                return summaryModel;
            if (modelID == settings.suggestionModelID())
                return questionModel;
            return nullptr;
        };
    }

    SessionControllerInputs controllerInputs()
    {
        return {.settings = settings,
                .keys = keys,
                .brief = brief,
                .onDevice = onDevice,
                .live = live,
                .transcript = transcript,
                .suggestions = suggestions,
                .translations = translations,
                .factory = factory,
                .store = store,
                .clock = clock,
                .renderReport = test::placeholderReportRenderer(reports)};
    }
    SessionFinisherInputs finisherInputs()
    {
        return {.settings = settings,
                .keys = keys,
                .brief = brief,
                .transcript = transcript,
                .suggestions = suggestions,
                .translations = translations,
                .factory = factory,
                .store = store,
                .clock = clock,
                .renderReport = test::placeholderReportRenderer(reports)};
    }
    CueBoardInputs boardInputs(const SessionController& session,
                               std::function<void(const Error&)> reportError = {})
    {
        return {.session = session,
                .settings = settings,
                .keys = keys,
                .brief = brief,
                .transcript = transcript,
                .suggestions = suggestions,
                .factory = factory,
                .desktop = desktop,
                .clock = clock,
                .reportError = std::move(reportError)};
    }

    Utterance line(const QString& text, Speaker speaker = Speaker::Them) const
    {
        return Utterance::make(speaker, text, clock.wallNow());
    }
    Suggestion cue(const QString& text) const
    {
        return Suggestion::make(CueKind::Question, text, std::nullopt, clock.wallNow());
    }

    static std::shared_ptr<test::FakeKeyStore> heldIf(bool held)
    {
        auto store = std::make_shared<test::FakeKeyStore>();
        if (held)
            store->hold();
        return store;
    }

    QTemporaryDir dir;
    QSettings settingsFile{dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat};
    AppSettings settings{settingsFile};
    MeetingBrief brief{settingsFile, AttachmentReader()};
    std::shared_ptr<test::FakeKeyStore> keyStore;
    ApiKeys keys{keyStore};
    ManualClock clock{kStartedAt};
    std::shared_ptr<test::FakeSpeechRecognizerFactory> recognizers =
        std::make_shared<test::FakeSpeechRecognizerFactory>();
    OnDeviceModel onDevice{settings, recognizers, std::nullopt, clock};
    LiveActivity live{clock};
    TranscriptModel transcript;
    CueListModel suggestions;
    TranslationModel translations;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<RefusingSessionFactory> factory = std::make_shared<RefusingSessionFactory>(captures, clock);
    std::shared_ptr<test::ScriptedLanguageModel> summaryModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<test::ScriptedLanguageModel> questionModel = std::make_shared<test::ScriptedLanguageModel>();
    SessionStore store{dir.path()};
    std::shared_ptr<test::PlaceholderReports> reports = std::make_shared<test::PlaceholderReports>();
    test::FakeDesktopServices desktop;
};

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// --- The finisher alone ---

// A session run by a controller of its own over the same inputs: the lists fill as a running session fills
// them (only a session writes them), and the finisher under test is handed its pipeline, still running.
struct RunningSession {
    explicit RunningSession(PartsInputs& in) : controller(in.controllerInputs()), deliver(in.factory->lastCallbacks)
    {
        EXPECT_TRUE(test::waitUntil([&] { return in.keys.apiKeysRead(); }));
        controller.startSession();
        EXPECT_TRUE(controller.isRunning());
    }
    SessionController controller;
    const MeetingPipeline::Callbacks& deliver; // the pipeline's reports, as it sends them
};

// A finisher over the inputs, and what it announced, in order: paths as their suffix, texts as they are.
struct Finisher {
    explicit Finisher(PartsInputs& in) : inputs(in), finisher(in.finisherInputs())
    {
        QObject::connect(&finisher, &SessionFinisher::statusChanged,
                         [this](const QString& status) { log.append(QStringLiteral("status ") + status); });
        QObject::connect(&finisher, &SessionFinisher::sessionSaved, [this](const QString& path) {
            saved.append(path);
            log.append(QStringLiteral("saved ") + QFileInfo(path).suffix());
        });
        QObject::connect(&finisher, &SessionFinisher::isGeneratingSummaryChanged, [this](bool generating) {
            log.append(generating ? QStringLiteral("generating") : QStringLiteral("generated"));
        });
        QObject::connect(&finisher, &SessionFinisher::summaryEnded,
                         [this](const std::optional<SessionSummary>& summary) {
                             log.append(QStringLiteral("debrief ") + (summary ? summary->overall : QStringLiteral("none")));
                         });
        QObject::connect(&finisher, &SessionFinisher::reportEnded, [this](const std::optional<QString>& path) {
            report = path;
            log.append(QStringLiteral("report ") + (path ? QFileInfo(*path).suffix() : QStringLiteral("none")));
        });
        QObject::connect(&finisher, &SessionFinisher::failed, [this](SessionFinisher::Failure failure) {
            log.append(QStringLiteral("failed ") +
                       QString::fromLatin1(QMetaEnum::fromType<SessionFinisher::Failure>().valueToKey(int(failure))));
        });
        QObject::connect(&finisher, &SessionFinisher::finished, [this] { log.append(QStringLiteral("finished")); });
    }

    // Finishes a session that ran from kStartedAt to now, its pipeline already out of the way.
    void finish(std::shared_ptr<MeetingPipeline> pipeline = nullptr)
    {
        finisher.finish(std::move(pipeline), kStartedAt, inputs.clock.wallNow(),
                        SessionFinalization::Engine{TranscriptionMode::Deepgram, QString()});
        EXPECT_TRUE(finisher.isFinishing());
    }
    bool finished() { return test::waitUntil([&] { return !finisher.isFinishing(); }); }

    PartsInputs& inputs;
    SessionFinisher finisher;
    QStringList log;
    QStringList saved;
    std::optional<QString> report;
};

TEST(SessionFinisher, WritesTheFileAsksForTheDebriefWritesItAgainAndRendersTheReportFromItsOwnCopy)
{
    PartsInputs in;
    RunningSession session(in);
    in.clock.advance(5min);
    session.deliver.onUtterance(in.line(QStringLiteral("Our budget is forty thousand.")));
    session.deliver.onUtterance(in.line(QStringLiteral("Could we start in March?"), Speaker::Me));
    session.deliver.onSuggestion(in.cue(QStringLiteral("What would March need?")));
    session.deliver.onTranslation(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Nuestro presupuesto"),
                                                            QStringLiteral("Our budget"), in.clock.wallNow()));
    // The session's pipeline, running: the finisher stops it before it takes its copy.
    const std::shared_ptr<MeetingPipeline> pipeline = session.controller.pipeline();
    ASSERT_TRUE(pipeline);
    in.summaryModel->replyHeld(test::debriefReply(test::sampleDebrief()));

    Finisher f(in);
    f.finish(pipeline);
    ASSERT_TRUE(test::waitUntil([&] { return in.summaryModel->heldCount() == 1; }));
    EXPECT_TRUE(pipeline->isStopped());
    // The file of the stop is on disk while the debrief is awaited.
    EXPECT_EQ(f.log, (QStringList{QStringLiteral("saved json"), QStringLiteral("status Writing your debrief…"),
                                  QStringLiteral("generating")}));
    ASSERT_EQ(f.saved.size(), 1);
    EXPECT_FALSE(readJson(f.saved.front()).contains(QStringLiteral("summary")));
    // Asked of the summary model, about the transcript of the copy.
    ASSERT_EQ(in.summaryModel->calls().size(), 1);
    EXPECT_TRUE(in.summaryModel->calls().front().user.contains(QStringLiteral("Could we start in March?")));
    EXPECT_TRUE(in.factory->requestedModels.contains(in.settings.summaryModelID()));

    // What reaches the shown lists from now on is not what was finished.
    session.deliver.onUtterance(in.line(QStringLiteral("A late line")));
    session.deliver.onSuggestion(in.cue(QStringLiteral("A late cue")));
    ASSERT_TRUE(in.summaryModel->releaseNext());
    ASSERT_TRUE(f.finished());

    EXPECT_EQ(f.log, (QStringList{QStringLiteral("saved json"), QStringLiteral("status Writing your debrief…"),
                                  QStringLiteral("generating"), QStringLiteral("debrief We agreed on the plan."),
                                  QStringLiteral("generated"), QStringLiteral("saved json"), QStringLiteral("report pdf"),
                                  QStringLiteral("status Stopped — session saved"), QStringLiteral("finished")}));
    ASSERT_EQ(f.saved.size(), 2);
    EXPECT_EQ(f.saved[0], f.saved[1]); // written again in place
    const QJsonObject file = readJson(f.saved.back());
    EXPECT_EQ(file.value(QStringLiteral("summary")).toObject().value(QStringLiteral("overall")).toString(),
              QStringLiteral("We agreed on the plan."));
    EXPECT_EQ(file.value(QStringLiteral("transcript")).toArray().size(), 2);
    const QJsonArray cues = file.value(QStringLiteral("suggestions")).toArray();
    ASSERT_EQ(cues.size(), 1);
    EXPECT_EQ(cues.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("What would March need?"));
    EXPECT_EQ(file.value(QStringLiteral("translations")).toArray().size(), 1);
    // The report is the renderer's, beside the file and named like it.
    EXPECT_EQ(in.reports->rendered, 1);
    ASSERT_TRUE(f.report.has_value());
    EXPECT_TRUE(QFileInfo::exists(*f.report));
    EXPECT_EQ(QFileInfo(*f.report).dir(), QFileInfo(f.saved.back()).dir());
    EXPECT_EQ(QFileInfo(*f.report).completeBaseName(), QFileInfo(f.saved.back()).completeBaseName());
}

TEST(SessionFinisher, WhatEachFailureLeaves)
{
    struct Case {
        const char* name;
        bool transcript;          // a line was said
        bool cue;                 // a cue came
        bool debriefAnswers;      // the summary model answers with a debrief (else fails)
        bool summaryClient;       // a client is made for the summary model
        bool reportFails;         // the renderer fails
        QStringList log;          // what the finisher announces, in order
        int debriefsAsked;
        bool fileHasDebrief;      // the saved file (when one is expected) holds the debrief
    };
    const QStringList debriefed{QStringLiteral("saved json"), QStringLiteral("status Writing your debrief…"),
                                QStringLiteral("generating"), QStringLiteral("debrief We agreed on the plan."),
                                QStringLiteral("generated"), QStringLiteral("saved json")};
    const QStringList undebriefed{QStringLiteral("saved json"), QStringLiteral("status Writing your debrief…"),
                                  QStringLiteral("generating"), QStringLiteral("debrief none"),
                                  QStringLiteral("generated"), QStringLiteral("failed DebriefFailed")};
    const QStringList ended{QStringLiteral("status Stopped — session saved"), QStringLiteral("finished")};
    const QList<Case> cases{
        {"the renderer fails: no report, the session saved with its debrief", true, true, true, true, true,
         debriefed + QStringList{QStringLiteral("report none")} + ended, 1, true},
        {"the debrief fails: the file of the stop is not written again, the report is made without it", true, false,
         false, true, false, undebriefed + QStringList{QStringLiteral("report pdf")} + ended, 1, false},
        {"no client for the summary model: nothing asked, a debrief failure", true, false, true, false, false,
         undebriefed + QStringList{QStringLiteral("report pdf")} + ended, 0, false},
        {"no transcript, only a cue: saved, no debrief asked and no report", false, true, true, true, false,
         QStringList{QStringLiteral("saved json")} + ended, 0, false},
        {"nothing at all: nothing written", false, false, true, true, false,
         {QStringLiteral("status Stopped — nothing was said"), QStringLiteral("finished")}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartsInputs in;
        RunningSession session(in);
        if (c.transcript)
            session.deliver.onUtterance(in.line(QStringLiteral("Let's begin.")));
        if (c.cue)
            session.deliver.onSuggestion(in.cue(QStringLiteral("Ask about March")));
        if (c.debriefAnswers)
            in.summaryModel->reply(test::debriefReply(test::sampleDebrief()));
        else
            in.summaryModel->fail(Error{QStringLiteral("ScriptedLanguageModel"), 1, QStringLiteral("upstream down")});
        if (!c.summaryClient)
            in.factory->languageModel = nullptr;
        if (c.reportFails)
            in.reports->failure = QStringLiteral("no browser engine");

        Finisher f(in);
        f.finish(session.controller.pipeline());
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(f.log, c.log);
        EXPECT_EQ(in.summaryModel->calls().size(), c.debriefsAsked);
        EXPECT_EQ(in.reports->rendered, c.transcript ? 1 : 0);
        if (!f.saved.isEmpty()) {
            const QJsonObject file = readJson(f.saved.back());
            EXPECT_EQ(file.contains(QStringLiteral("summary")), c.fileHasDebrief);
            EXPECT_EQ(file.value(QStringLiteral("transcript")).toArray().size(), c.transcript ? 1 : 0);
        }
    }
}

TEST(SessionFinisher, ADebriefThatCannotBeWrittenLeavesTheFileOfTheStopAndSaysSoNamingTheReportWhenItFailedToo)
{
    for (const bool reportFails : {false, true}) {
        SCOPED_TRACE(reportFails ? "the report fails too" : "the report is written");
        PartsInputs in;
        RunningSession session(in);
        session.deliver.onUtterance(in.line(QStringLiteral("We agreed on the pricing.")));
        in.summaryModel->replyHeld(test::debriefReply(test::sampleDebrief()));
        if (reportFails)
            in.reports->failure = QStringLiteral("File size limit exceeded");
        Finisher f(in);
        f.finish(session.controller.pipeline());
        ASSERT_TRUE(test::waitUntil([&] { return in.summaryModel->heldCount() == 1; }));
        ASSERT_EQ(f.saved.size(), 1);
        const QString path = f.saved.front();
        const qint64 written = QFileInfo(path).size();
        ASSERT_GT(written, 0);
        {
            const test::FileSizeLimit full(rlim_t(written) + 16); // the file with its debrief is larger
            ASSERT_TRUE(in.summaryModel->releaseNext());
            ASSERT_TRUE(f.finished());
        }

        // The failure is announced once the report was tried, naming it when it is missing too.
        const QStringList end =
            reportFails ? QStringList{QStringLiteral("report none"), QStringLiteral("failed DebriefAndReportNotSaved"),
                                      QStringLiteral("status Stopped — session saved without the debrief or the PDF "
                                                     "report")}
                        : QStringList{QStringLiteral("report pdf"), QStringLiteral("failed DebriefNotSaved"),
                                      QStringLiteral("status Stopped — session saved without the debrief")};
        EXPECT_EQ(f.log, (QStringList{QStringLiteral("saved json"), QStringLiteral("status Writing your debrief…"),
                                      QStringLiteral("generating"), QStringLiteral("debrief We agreed on the plan."),
                                      QStringLiteral("generated")} +
                          end + QStringList{QStringLiteral("finished")}));
        // The file of the stop is still there, whole, without the debrief.
        const QJsonObject file = readJson(path);
        EXPECT_EQ(file.value(QStringLiteral("transcript")).toArray().size(), 1);
        EXPECT_FALSE(file.contains(QStringLiteral("summary")));
    }
}

// --- The controller alone ---

// Whatever kept the debrief away, the user is told the same and finds the session saved; the cause is in the
// log.
TEST(SessionController, EveryDebriefThatDoesNotComeIsSaidAlikeAndItsCauseLogged)
{
    using Reply = test::FakeLanguageModelServer::Reply;
    const QString notCome = QStringLiteral("Couldn't generate the debrief (the summary model didn't return a usable "
                                           "answer). Your transcript is saved — see History.");
    struct Case {
        const char* name;
        Reply reply;
        QString logged; // the start of the cause's line, after "[Summary] generation failed: "
    };
    Reply dropped = Reply::completion(QStringLiteral("{\"overall\":\"cut\"}"));
    dropped.dropConnection = true;
    const Case cases[] = {
        {"never answered", Reply::stalled(), QStringLiteral("The request to OpenRouter timed out: no answer within 300 ms.")},
        {"too large", Reply::streamed(R"({"choices":[{"index":0,"message":{"role":"assistant","content":")", -1),
         QStringLiteral("OpenRouter's reply was larger than 4 MB, so it was not read.")},
        {"cut off", dropped, {}}, // Qt's words for the closed connection
        {"refused", Reply::error(500, "upstream down"), QStringLiteral("OpenRouter 500: upstream down")},
        {"no debrief in it", Reply::completion(QStringLiteral("Sorry, I cannot summarise this.")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeLanguageModelServer server;
        server.enqueue(c.reply);
        ServiceEndpoints endpoints;
        endpoints.openRouter = server.url();
        PartsInputs in;
        // The summary model is a real client to the fake service, quick to give up on silence.
        in.factory->languageModel = [&](const QString&) -> std::shared_ptr<LanguageModel> {
            return std::make_shared<LLMClient>(
                LLMProvider::OpenRouter,
                ProxyRoute::directKey(QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey)),
                in.settings.summaryModelID(), endpoints, LLMClient::Timeouts{300ms, 120000ms});
        };
        const test::ConsoleCapture console;
        SessionController controller(in.controllerInputs());
        ASSERT_TRUE(test::waitUntil([&] { return in.keys.apiKeysRead(); }));
        controller.startSession();
        ASSERT_TRUE(controller.isRunning());
        in.factory->lastCallbacks.onUtterance(in.line(QStringLiteral("We agreed on the pricing.")));
        controller.stopSession();
        ASSERT_TRUE(test::waitUntil([&] { return !controller.isFinalizing(); }, 30s));

        EXPECT_FALSE(controller.lastSummary().has_value());
        ASSERT_TRUE(controller.lastError().has_value());
        EXPECT_EQ(controller.lastError()->code, SessionController::DebriefFailed);
        EXPECT_EQ(controller.lastErrorText(), notCome);
        const QString failedLine = QStringLiteral("[Summary] generation failed: ");
        const QStringList causes = console.lines().filter(failedLine);
        ASSERT_EQ(causes.size(), 1) << console.lines().join(u'\n').toStdString();
        EXPECT_TRUE(causes.first().startsWith(failedLine + c.logged)) << causes.first().toStdString();
        EXPECT_GT(causes.first().size(), failedLine.size()) << "the cause is named";
        // The session is saved and reported all the same.
        EXPECT_EQ(controller.status(), QStringLiteral("Stopped — session saved"));
        EXPECT_TRUE(controller.lastSavedPDF().has_value());
    }
}

TEST(SessionController, StartsOnlyOnceTheKeysAreReadAndTheOnDeviceModelIsReady)
{
    PartsInputs in(true);
    SessionController controller(in.controllerInputs());
    QSignalSpy canStartChanges(&controller, &SessionController::canStartChanged);

    // The keys are still being read: no start, and the factory is not asked.
    EXPECT_FALSE(controller.canStart());
    EXPECT_EQ(controller.startHold().kind, StartHold::Kind::ReadingKeys);
    controller.startSession();
    EXPECT_FALSE(controller.isRunning());
    ASSERT_TRUE(controller.lastError().has_value());
    EXPECT_EQ(controller.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(controller.lastErrorText(),
              QStringLiteral("Your API keys are still being read from the keyring. Start once they are in."));
    EXPECT_TRUE(in.factory->snapshots.isEmpty());

    in.keyStore->releaseAll();
    ASSERT_TRUE(test::waitUntil([&] { return in.keys.apiKeysRead(); }));
    EXPECT_TRUE(controller.canStart());
    EXPECT_EQ(controller.startHold(), StartHold{});
    EXPECT_GE(canStartChanges.size(), 1);

    // The on-device engine chosen: only once its model is ready; a model that failed to load never is.
    struct Load {
        const char* name;
        std::optional<QString> failure;
        bool canStart;
    };
    for (const Load& load : {Load{"loads", std::nullopt, true}, Load{"fails", QStringLiteral("no model"), false}}) {
        SCOPED_TRACE(load.name);
        PartsInputs on;
        on.settings.setTranscriptionMode(TranscriptionMode::Whisper);
        SessionController onDevice(on.controllerInputs());
        ASSERT_TRUE(test::waitUntil([&] { return on.keys.apiKeysRead(); }));
        EXPECT_FALSE(onDevice.canStart()) << "no model yet";
        QSignalSpy changes(&onDevice, &SessionController::canStartChanged);
        on.recognizers->hold();
        on.onDevice.ensureWhisperEngine();
        ASSERT_TRUE(test::waitUntil([&] { return on.onDevice.modelStatus().state == ModelStatus::State::Loading; }));
        EXPECT_FALSE(onDevice.canStart()) << "loading";
        if (load.failure)
            on.recognizers->failNextWith(*load.failure);
        on.recognizers->release();
        ASSERT_TRUE(test::waitUntil([&] {
            const ModelStatus::State state = on.onDevice.modelStatus().state;
            return state == ModelStatus::State::Ready || state == ModelStatus::State::Failed;
        }));
        EXPECT_EQ(onDevice.canStart(), load.canStart);
        EXPECT_GE(changes.size(), 2); // followed as the status changed
        // Back to the cloud engine: the model no longer matters.
        on.settings.setTranscriptionMode(TranscriptionMode::Deepgram);
        EXPECT_TRUE(onDevice.canStart());
    }

}

TEST(SessionController, ABuiltSessionFillsTheListsItsStopIsFinishedByTheFinisherAndARefusedStartChangesOnlyTheError)
{
    PartsInputs in;
    SessionController controller(in.controllerInputs());
    ASSERT_TRUE(test::waitUntil([&] { return in.keys.apiKeysRead(); }));
    in.keys.setOpenRouterKey(QStringLiteral("sk-or-typed"));
    QSignalSpy cleared(&controller, &SessionController::sessionCleared);

    controller.startSession();
    ASSERT_TRUE(controller.isRunning());
    EXPECT_FALSE(controller.canStart());
    EXPECT_EQ(in.factory->snapshots, QStringList{in.settings.suggestionModelID()});
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_EQ(controller.sessionStartedAt(), kStartedAt);
    EXPECT_TRUE(controller.pipeline());
    // The key typed before the start is saved at it.
    ASSERT_TRUE(test::waitUntil([&] { return !in.keyStore->writes.isEmpty(); }));
    EXPECT_EQ(in.keyStore->writes.front().second, QStringLiteral("sk-or-typed"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.micPending(); }));

    // What the pipeline reports lands in the controller and the lists.
    const MeetingPipeline::Callbacks& pipeline = in.factory->lastCallbacks;
    pipeline.onStatus(QStringLiteral("Listening (mic + system audio)"));
    pipeline.onCaptureState(CaptureState{true, true, true});
    pipeline.onUtterance(in.line(QStringLiteral("Our budget is forty thousand.")));
    pipeline.onSuggestion(in.cue(QStringLiteral("Ask what the budget covers")));
    pipeline.onSuggestion(in.cue(QStringLiteral("Offer a March start")));
    pipeline.onTranslation(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Nuestro presupuesto"),
                                                     QStringLiteral("Our budget"), in.clock.wallNow()));
    EXPECT_EQ(controller.status(), QStringLiteral("Listening (mic + system audio)"));
    EXPECT_TRUE(controller.micActive());
    EXPECT_TRUE(controller.systemAudioActive());
    ASSERT_EQ(in.transcript.rowCount(), 1);
    ASSERT_TRUE(in.live.caption().has_value());
    EXPECT_EQ(in.live.caption()->text, QStringLiteral("Our budget is forty thousand."));
    ASSERT_EQ(in.suggestions.rowCount(), 2);
    EXPECT_EQ(in.suggestions.items().front().text, QStringLiteral("Offer a March start")); // newest on top
    EXPECT_EQ(in.translations.rowCount(), 1);
    const Error lost{QLatin1String(MeetingPipeline::kErrorDomain), MeetingPipeline::MeetingAudioStopped,
                     QStringLiteral("Meeting audio lost")};
    pipeline.onError(lost);
    ASSERT_TRUE(controller.lastError().has_value());
    EXPECT_EQ(controller.lastError()->code, SessionController::SessionFailed);
    pipeline.onErrorEnded(lost);
    EXPECT_FALSE(controller.lastError().has_value());
    in.clock.advance(67s);
    EXPECT_EQ(controller.sessionElapsedLabel(), QStringLiteral("01:07"));

    // The stop clears the live state at once and hands the session to the finisher; while it finishes, a
    // clear and a start are refused.
    in.summaryModel->replyHeld(test::debriefReply(test::sampleDebrief()));
    controller.stopSession();
    EXPECT_FALSE(controller.isRunning());
    EXPECT_TRUE(controller.isFinalizing());
    EXPECT_FALSE(controller.pipeline());
    EXPECT_FALSE(controller.micActive());
    EXPECT_FALSE(controller.systemAudioActive());
    EXPECT_FALSE(controller.canStart());
    ASSERT_TRUE(test::waitUntil([&] { return controller.isGeneratingSummary(); }));
    EXPECT_EQ(controller.status(), QStringLiteral("Writing your debrief…"));
    ASSERT_TRUE(controller.lastSavedSession().has_value()); // the file of the stop
    controller.clearSession();
    controller.startSession();
    EXPECT_EQ(in.transcript.rowCount(), 1);
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_EQ(in.factory->snapshots.size(), 1);

    ASSERT_TRUE(in.summaryModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return !controller.isFinalizing(); }));
    EXPECT_EQ(controller.status(), QStringLiteral("Stopped — session saved"));
    EXPECT_FALSE(controller.isGeneratingSummary());
    ASSERT_TRUE(controller.lastSummary().has_value());
    EXPECT_EQ(controller.lastSummary()->overall, QStringLiteral("We agreed on the plan."));
    ASSERT_TRUE(controller.lastSavedPDF().has_value());
    EXPECT_TRUE(QFileInfo::exists(*controller.lastSavedPDF()));
    EXPECT_EQ(readJson(*controller.lastSavedSession()).value(QStringLiteral("suggestions")).toArray().size(), 2);
    EXPECT_FALSE(controller.lastError().has_value());
    EXPECT_TRUE(controller.canStart());

    // A next session the factory cannot build: only the error changes, the last session stays on show.
    in.factory->refusal = QStringLiteral("No microphone to listen to.");
    controller.startSession();
    EXPECT_FALSE(controller.isRunning());
    ASSERT_TRUE(controller.lastError().has_value());
    EXPECT_EQ(controller.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(controller.lastErrorText(), QStringLiteral("No microphone to listen to."));
    EXPECT_EQ(controller.status(), QStringLiteral("Stopped — session saved"));
    EXPECT_EQ(in.transcript.rowCount(), 1);
    EXPECT_TRUE(controller.lastSummary().has_value());
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_TRUE(controller.canStart());

    // Built: the last session's lists and results are emptied and the error goes.
    in.factory->refusal.reset();
    controller.startSession();
    ASSERT_TRUE(controller.isRunning());
    EXPECT_EQ(cleared.size(), 2);
    EXPECT_TRUE(in.transcript.isEmpty());
    EXPECT_EQ(in.suggestions.rowCount(), 0);
    EXPECT_EQ(in.translations.rowCount(), 0);
    EXPECT_FALSE(controller.lastSummary().has_value());
    EXPECT_FALSE(controller.lastSavedSession().has_value());
    EXPECT_FALSE(controller.lastError().has_value());

    controller.stopSession(); // nothing said: nothing to write
    ASSERT_TRUE(test::waitUntil([&] { return !controller.isFinalizing(); }));
    EXPECT_EQ(controller.status(), QStringLiteral("Stopped — nothing was said"));
}

// --- The cue board alone ---

// A controller and a board over the same inputs; the board goes first.
struct Board {
    explicit Board(PartsInputs& in)
        : controller(in.controllerInputs()),
          board(in.boardInputs(controller, [this](const Error& error) { reported.append(error); }))
    {
        EXPECT_TRUE(test::waitUntil([&] { return in.keys.apiKeysRead(); }));
    }
    ~Board()
    {
        if (controller.isRunning()) {
            controller.clearSession();
            controller.stopSession();
            EXPECT_TRUE(test::waitUntil([&] { return !controller.isFinalizing(); }));
        }
    }
    SessionController controller;
    QList<Error> reported; // what the board reported as the session's error
    CueBoard board;
};

TEST(CueBoard, CanAskFollowsTheControllerAndItsLists)
{
    PartsInputs in;
    Board b(in);
    QSignalSpy changes(&b.board, &CueBoard::canAskChanged);
    EXPECT_FALSE(b.board.canAsk()) << "no session, no transcript";

    b.controller.startSession();
    ASSERT_TRUE(b.controller.isRunning());
    EXPECT_TRUE(b.board.canAsk()) << "a session runs, nothing said yet";
    EXPECT_GE(changes.size(), 1);

    in.factory->lastCallbacks.onUtterance(in.line(QStringLiteral("Any questions?")));
    in.summaryModel->reply(test::debriefReply(test::sampleDebrief()));
    b.controller.stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return !b.controller.isFinalizing(); }));
    EXPECT_TRUE(b.board.canAsk()) << "the last session left a transcript";

    const qsizetype before = changes.size();
    b.controller.clearSession();
    EXPECT_FALSE(b.board.canAsk()) << "cleared";
    EXPECT_GT(changes.size(), before);
    b.board.askQuestion(QStringLiteral("Anything?"));
    EXPECT_FALSE(b.board.isAsking());
    EXPECT_TRUE(in.questionModel->calls().isEmpty());
}

TEST(CueBoard, AQuestionIsAnsweredIntoTheSuggestionsListAndItsFailureIsReportedAsTheSessionsError)
{
    PartsInputs in;
    Board b(in);
    b.controller.startSession();
    ASSERT_TRUE(b.controller.isRunning());
    in.factory->lastCallbacks.onUtterance(in.line(QStringLiteral("Our budget is forty thousand.")));

    in.questionModel->replyHeld(QStringLiteral("  Forty thousand, for the pilot only.  "));
    b.board.askQuestion(QStringLiteral("  what budget did they name?  "));
    EXPECT_TRUE(b.board.isAsking());
    ASSERT_EQ(in.questionModel->calls().size(), 1);
    const QString asked = in.questionModel->calls().front().user;
    EXPECT_TRUE(asked.contains(QStringLiteral("Our budget is forty thousand."))) << asked.toStdString();
    EXPECT_TRUE(asked.endsWith(QStringLiteral("MY QUESTION: what budget did they name?"))) << asked.toStdString();
    b.board.askQuestion(QStringLiteral("a second one while the first is out")); // dropped
    ASSERT_TRUE(in.questionModel->releaseNext());
    EXPECT_FALSE(b.board.isAsking());
    EXPECT_EQ(in.questionModel->calls().size(), 1);
    ASSERT_EQ(in.suggestions.rowCount(), 1);
    const Suggestion answer = in.suggestions.items().front();
    EXPECT_EQ(answer.kind, CueKind::Answer);
    EXPECT_EQ(answer.text, QStringLiteral("Forty thousand, for the pilot only."));
    EXPECT_EQ(answer.prompt, QStringLiteral("what budget did they name?"));
    EXPECT_FALSE(b.board.questionError().has_value());

    EXPECT_TRUE(b.reported.isEmpty());

    // A question without an answer: no card; the reason is reported as the session's error (and kept for the
    // ask field as the board's question error).
    QSignalSpy errors(&b.board, &CueBoard::questionErrorChanged);
    in.questionModel->fail(Error{QStringLiteral("ScriptedLanguageModel"), 1, QStringLiteral("timed out")});
    b.board.askQuestion(QStringLiteral("and the timeline?"));
    ASSERT_TRUE(test::waitUntil([&] { return !b.board.isAsking(); }));
    EXPECT_EQ(in.suggestions.rowCount(), 1);
    const Error failed = SessionController::sessionError(SessionController::QuestionFailed,
                                                         QStringLiteral("Couldn't answer that: timed out"));
    EXPECT_EQ(b.reported, QList<Error>{failed});
    EXPECT_EQ(b.board.questionError(), failed);
    EXPECT_EQ(errors.size(), 1);

    // The next question takes it away; so does a cleared session.
    in.questionModel->fail(Error{QStringLiteral("ScriptedLanguageModel"), 1, QStringLiteral("timed out")});
    b.board.askQuestion(QStringLiteral("and the timeline?"));
    ASSERT_TRUE(test::waitUntil([&] { return !b.board.isAsking(); }));
    EXPECT_EQ(errors.size(), 3); // taken away at the question, back at its failure
    EXPECT_EQ(b.reported.size(), 2);
    b.controller.clearSession();
    EXPECT_FALSE(b.board.questionError().has_value());

    // No client for the question's model: reported at once, nothing asked.
    in.factory->languageModel = nullptr;
    b.board.askQuestion(QStringLiteral("and the owner?"));
    EXPECT_FALSE(b.board.isAsking());
    EXPECT_EQ(b.reported.back(), SessionController::sessionError(SessionController::QuestionFailed,
                                                                QStringLiteral("Couldn't initialise the model for your question.")));
}

} // namespace
