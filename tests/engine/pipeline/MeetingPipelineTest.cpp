#include "engine/MeetingPipeline.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// One pipeline with scripted captures, engine and models, recording every callback in order.
struct Harness {
    explicit Harness(bool translationEnabled = false, bool withTranslationModel = true,
                     Milliseconds translationDrainLimit = 3000ms)
    {
        MeetingPipeline::Options options;
        options.translationDrainLimit = translationDrainLimit;
        options.translationEnabled = translationEnabled;
        options.translationLanguage = QStringLiteral("Italian");
        MeetingPipeline::Callbacks callbacks;
        callbacks.onStatus = [this](const QString& s) { events.append(QStringLiteral("status: ") + s); };
        callbacks.onError = [this](const Error& e) {
            events.append(QStringLiteral("error: ") + e.description);
            reported.push_back(e);
        };
        callbacks.onErrorEnded = [this](const Error& e) {
            events.append(QStringLiteral("ended: ") + e.description);
            ended.push_back(e);
        };
        callbacks.onUtterance = [this](const Utterance& u) { utterances.push_back(u); };
        callbacks.onTranslation = [this](const TranslatedUtterance& t) { translations.push_back(t); };
        callbacks.onCaptureState = [this](const CaptureState& s) {
            events.append(QStringLiteral("state: %1%2%3").arg(int(s.micActive)).arg(int(s.systemActive)).arg(int(s.micResolved)));
        };
        pipeline = MeetingPipeline::create(engine, suggestionModel,
                                           withTranslationModel ? translationModel : nullptr, options, callbacks,
                                           captures, clock);
    }

    test::FakeSystemAudio& system(size_t i = 0) { return *captures->systemCaptures.at(i); }
    test::FakeMicrophone& mic() { return *captures->microphone; }

    ManualClock clock;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<test::FakeTranscriptionEngine> engine = std::make_shared<test::FakeTranscriptionEngine>();
    std::shared_ptr<test::ScriptedLanguageModel> suggestionModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<test::ScriptedLanguageModel> translationModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<MeetingPipeline> pipeline;
    QStringList events;
    std::vector<Error> reported; // onError, in order
    std::vector<Error> ended;    // onErrorEnded, in order
    std::vector<Utterance> utterances;
    std::vector<TranslatedUtterance> translations;
};

Error failure(const char* text)
{
    return Error{QStringLiteral("SystemAudioCapture"), 1, QString::fromUtf8(text)};
}

const QString kMeetingAudioLost = QStringLiteral(
    "Meeting audio capture stopped (output device changed or sound server restarted). Reconnecting…");

} // namespace

TEST(MeetingPipeline, StartReportsStatusAndCaptureStateForEachOutcome)
{
    struct Case {
        bool mic;
        bool system;
        QStringList events;
    };
    const Case cases[] = {
        {true, true, {"status: Starting audio capture…", "state: 010", "state: 111", "status: Listening (mic + system audio)"}},
        {true, false, {"status: Starting audio capture…", "error: System audio: no monitor", "state: 000", "state: 101",
                       "status: Listening (mic only)"}},
        {false, true, {"status: Starting audio capture…", "state: 010", "state: 011",
                       "status: Listening (system audio only — no mic)", "error: mic failure text"}},
        {false, false, {"status: Starting audio capture…", "error: System audio: no monitor", "state: 000", "state: 001",
                        "status: No audio source available"}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.captures->prepareSystem = [&](test::FakeSystemAudio& s) {
            if (!c.system)
                s.startResult = failure("no monitor");
        };
        h.mic().startResult = c.mic;
        test::run(h.pipeline->start());
        EXPECT_EQ(h.events, c.events) << c.mic << c.system;
        test::run(h.pipeline->stop());
        EXPECT_EQ(h.engine->finishCalls, 1);
    }
}

TEST(MeetingPipeline, ChunksFromCaptureThreadsReachTheEngineInOrderAndStopDrainsThem)
{
    Harness h;
    test::run(h.pipeline->start());
    h.engine->feedGate.close(); // the engine is slow: chunks wait in the streams
    std::thread micThread([&] {
        for (int i = 0; i < 50; ++i)
            h.mic().onBuffer(QByteArray(320, char(i)));
        h.mic().onBuffer(QByteArray()); // no samples: no level, nothing queued
    });
    std::thread systemThread([&] {
        for (int i = 0; i < 30; ++i)
            h.system().onBuffer(QByteArray(320, char(100 + i)));
    });
    micThread.join();
    systemThread.join();
    // The first chunk of each source is measured at once and its level stored for the live indicators.
    EXPECT_EQ(h.pipeline->levels()->bars(Speaker::Me), 0);   // silence
    EXPECT_EQ(h.pipeline->levels()->bars(Speaker::Them), 4); // samples of 0x6464, near full scale

    bool stopped = false;
    auto stopTask = [&]() -> QCoro::Task<> {
        co_await h.pipeline->stop();
        stopped = true;
    };
    auto running = stopTask();
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopped);
    EXPECT_EQ(h.engine->finishCalls, 0); // finish waits for the feeds
    h.engine->feedGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }));

    std::vector<char> me, them;
    for (const auto& [speaker, pcm] : h.engine->fed)
        (speaker == Speaker::Me ? me : them).push_back(pcm.at(0));
    ASSERT_EQ(me.size(), 50u);
    ASSERT_EQ(them.size(), 30u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(me[size_t(i)], char(i));
    EXPECT_FALSE(h.engine->fedAfterFinish);
    EXPECT_EQ(h.engine->finishCalls, 1);
}

TEST(MeetingPipeline, AnEngineThatFallsBehindIsReportedOnceWhenAudioStartsToBeDropped)
{
    Harness h;
    test::run(h.pipeline->start());
    h.engine->feedGate.close(); // the engine stalls: the microphone's stream fills up
    const QString dropping = QStringLiteral("status: Transcription is falling behind: the oldest ME audio is being dropped.");
    for (int i = 0; i < int(ChunkStream::kDefaultCapacity); ++i)
        h.mic().onBuffer(QByteArray(320, char(i)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.events.contains(dropping)); // full, nothing lost yet

    for (int i = 0; i < 40; ++i)
        h.mic().onBuffer(QByteArray(320, char(i)));
    ASSERT_TRUE(test::waitUntil([&] { return h.events.contains(dropping); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.events.count(dropping), 1); // said once, not per dropped chunk

    // Caught up: the status says what is heard again, and the next episode is news again, named by its
    // cause: an engine held by the network says so.
    h.events.clear();
    h.engine->feedGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return !h.events.isEmpty(); }));
    EXPECT_EQ(h.events, QStringList{"status: Listening (mic + system audio)"});
    h.engine->feedGate.close();
    h.engine->waitingForNetwork = true;
    for (int i = 0; i < int(ChunkStream::kDefaultCapacity) + 2; ++i)
        h.system().onBuffer(QByteArray(320, char(i)));
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() == 2; }));
    EXPECT_EQ(h.events.last(), "status: The network is stalled: the oldest THEM audio is being dropped.");

    // The stalled stream is given up: the engine no longer waits for the network, yet the audio is still
    // lost to the network, not to a slow engine. A side whose link is down drops for the network too.
    h.engine->waitingForNetwork = false;
    h.pipeline->setTranscriptionTrouble(Speaker::Them, QStringLiteral("reconnecting to Deepgram"));
    h.pipeline->setTranscriptionTrouble(Speaker::Me, QStringLiteral("the network is stalled"));
    for (int i = 0; i < int(ChunkStream::kDefaultCapacity) + 2; ++i)
        h.mic().onBuffer(QByteArray(320, char(i)));
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() == 3; }));
    EXPECT_EQ(h.events.last(), "status: The network is stalled: the oldest ME and THEM audio is being dropped.");

    // The stop tells the engine first, so that a feed held by the network lets go.
    auto stopping = h.pipeline->stop();
    h.engine->feedGate.open();
    test::run(std::move(stopping));
    EXPECT_EQ(h.engine->beginFinishCalls, 1);
    // Once stopped, only the stop's own progress is said: nothing about dropped audio.
    for (qsizetype i = 3; i < h.events.size(); ++i)
        EXPECT_TRUE(h.events[i].startsWith(QStringLiteral("status: Stopping"))) << h.events[i].toStdString();
}

TEST(MeetingPipeline, TheStatusNamesTheSpeakersTheEngineCannotTranscribeAndWhy)
{
    struct Step {
        Speaker speaker;
        std::optional<QString> trouble;
        QString status; // empty: no new status
    };
    const QString refused = QStringLiteral("Deepgram refused the API key");
    const QString stalled = QStringLiteral("the network is stalled");
    const Step steps[] = {
        {Speaker::Them, refused, "Listening (mic + system audio) — THEM not transcribed: " + refused},
        {Speaker::Me, refused, "Not transcribing: " + refused},
        {Speaker::Me, stalled, "Not transcribing: " + stalled + "; " + refused},
        {Speaker::Them, std::nullopt, "Listening (mic + system audio) — ME not transcribed: " + stalled},
        {Speaker::Me, std::nullopt, "Listening (mic + system audio)"},
        {Speaker::Me, std::nullopt, ""},
    };
    Harness h;
    test::run(h.pipeline->start());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status.toStdString());
        h.events.clear();
        h.pipeline->setTranscriptionTrouble(step.speaker, step.trouble);
        EXPECT_EQ(h.events, step.status.isEmpty() ? QStringList() : QStringList{"status: " + step.status});
    }

    // A speaker whose audio is not captured is not missing from the transcript for another reason.
    h.mic().onStateChange(false);
    h.pipeline->setTranscriptionTrouble(Speaker::Me, refused);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.contains("status: Listening (system audio only — no mic)"); }));
    h.events.clear();
    h.pipeline->setTranscriptionTrouble(Speaker::Them, stalled);
    EXPECT_EQ(h.events, QStringList{"status: Not transcribing: " + stalled});
    test::run(h.pipeline->stop());
}

TEST(MeetingPipeline, ASoundServerThatCannotBeReachedAtTheStartIsExplained)
{
    Harness h;
    h.captures->prepareSystem = [](test::FakeSystemAudio& s) {
        s.startResult = Error{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    };
    test::run(h.pipeline->start());
    EXPECT_TRUE(h.events.contains(QStringLiteral(
        "error: System audio: the sound server could not be reached (Connection refused), so the meeting audio is not "
        "recorded. Check that the sound server is running, then restart the session.")))
        << h.events.join(QLatin1Char('|')).toStdString();
    test::run(h.pipeline->stop());
}

TEST(MeetingPipeline, AStopWithAudioLeftToTranscribeSaysHowMuchAndCountsItDown)
{
    Harness h;
    test::run(h.pipeline->start());
    h.engine->feedGate.close(); // the engine is behind: audio waits in the streams
    h.engine->pendingMs = 3500; // and it holds a rest of its own
    for (int i = 0; i < 100; ++i)
        h.mic().onBuffer(QByteArray(3200, char(i))); // 10 s, 0.1 s a chunk
    for (int i = 0; i < 50; ++i)
        h.system().onBuffer(QByteArray(3200, char(i))); // 5 s
    QCoreApplication::processEvents(); // each feed takes its first chunk and waits
    h.events.clear();

    bool stopped = false;
    auto stopTask = [&]() -> QCoro::Task<> {
        co_await h.pipeline->stop();
        stopped = true;
    };
    auto running = stopTask();
    QCoreApplication::processEvents();
    // 14.8 s in the streams (a chunk of each is in the engine already) and 3.5 s in the engine.
    ASSERT_FALSE(h.events.isEmpty());
    EXPECT_EQ(h.events.first(), QStringLiteral("status: Stopping… about 19 s left to transcribe"));

    // The streams drain into the engine at once: the figure follows at the next second, not with each chunk.
    test::Gate finishGate;
    finishGate.close();
    h.engine->onFinish = [&]() -> QCoro::Task<> {
        co_await finishGate.wait();
        h.engine->pendingMs = 0;
    };
    h.engine->feedGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return h.engine->finishCalls == 1; }));
    EXPECT_EQ(h.events.size(), 1) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.engine->fed.size(), 150u);
    // What the engine holds counts down from the moment the streams were empty (3.5 s), and stays at a second
    // for as long as the engine has not finished.
    for (int i = 0; i < 6; ++i)
        h.clock.advance(Milliseconds(1000));
    EXPECT_EQ(h.events, (QStringList{QStringLiteral("status: Stopping… about 19 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 3 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 2 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 1 s left to transcribe")}));
    finishGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }));
    h.clock.advance(Milliseconds(3000));
    EXPECT_EQ(h.events.size(), 4) << h.events.join(QLatin1Char('|')).toStdString();
}

TEST(MeetingPipeline, AStopCountsDownEachSecondInTheTimeTheEngineWillTake)
{
    Harness h;
    test::run(h.pipeline->start());
    h.engine->feedGate.close();
    h.mic().onBuffer(QByteArray(32000, 1));
    QCoreApplication::processEvents();
    // An engine twice as slow as speech: what it holds takes 20 s from the stop, whatever the audio lasts.
    const SteadyTime stop = h.clock.steadyNow();
    h.engine->backlogTime = [&](qint64) {
        return 20000 - std::chrono::duration_cast<Milliseconds>(h.clock.steadyNow() - stop).count();
    };
    h.events.clear();
    auto stopping = h.pipeline->stop();
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        h.clock.advance(Milliseconds(1000)); // no chunk ends meanwhile
    EXPECT_EQ(h.events, (QStringList{QStringLiteral("status: Stopping… about 20 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 19 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 18 s left to transcribe"),
                                     QStringLiteral("status: Stopping… about 17 s left to transcribe")}));
    // A longer estimate counts only when it rests on a new measurement of the engine's speed.
    h.engine->backlogTime = [](qint64) { return 30000; };
    h.clock.advance(Milliseconds(1000));
    EXPECT_EQ(h.events.last(), QStringLiteral("status: Stopping… about 16 s left to transcribe"));
    h.engine->measurements = 1;
    h.clock.advance(Milliseconds(1000));
    EXPECT_EQ(h.events.last(), QStringLiteral("status: Stopping… about 30 s left to transcribe"));
    h.clock.advance(Milliseconds(1000));
    EXPECT_EQ(h.events.last(), QStringLiteral("status: Stopping… about 29 s left to transcribe"));
    h.engine->backlogTime = {};
    h.engine->feedGate.open();
    test::run(std::move(stopping));
    h.events.clear();
    h.clock.advance(Milliseconds(5000));
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString(); // it ended with the stop
}

TEST(MeetingPipeline, StopDuringStartStopsLateCapturesAndReportsNothing)
{
    Harness h;
    h.captures->prepareSystem = [](test::FakeSystemAudio& s) { s.startGate.close(); };
    h.mic().startGate.close();
    auto starting = h.pipeline->start();
    test::run(h.pipeline->stop());
    h.events.clear();
    h.mic().startGate.open();
    h.system().startGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return starting.isReady(); }));
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(h.mic().running);
    EXPECT_EQ(h.captures->systemStops, 1); // the late capture was stopped (and released)
}

TEST(MeetingPipeline, MeetingAudioLossReconnectsAndRetriesUntilTheAudioIsBack)
{
    Harness h;
    test::run(h.pipeline->start());
    h.events.clear();
    h.system().onStopped();
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 6; }));
    // The status says what is heard while the meeting audio is away, and the news of its return only for
    // a moment.
    EXPECT_EQ(h.events, (QStringList{"state: 101", "status: Listening (mic only)", "error: " + kMeetingAudioLost,
                                     "state: 111", "ended: " + kMeetingAudioLost, "status: Meeting audio reconnected"}));
    EXPECT_EQ(h.captures->systemStops, 1);
    ASSERT_EQ(h.captures->systemCaptures.size(), 2u);
    h.events.clear();
    h.clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty());
    h.clock.advance(1ms);
    EXPECT_EQ(h.events, QStringList{"status: Listening (mic + system audio)"});

    // A restarting sound server is still down when the loss is reported: the attempt is tried again
    // quietly after 1 s, 2 s, … until the audio is back. The text shown stays the loss's own: the sound
    // server's words would add nothing.
    h.events.clear();
    int failing = 2;
    h.captures->prepareSystem = [&](test::FakeSystemAudio& s) {
        if (failing-- > 0)
            s.startResult = failure("gone");
    };
    h.system(1).onStopped();
    ASSERT_TRUE(test::waitUntil([&] { return h.captures->systemCaptures.size() == 3u; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.events, (QStringList{"state: 101", "status: Listening (mic only)", "error: " + kMeetingAudioLost}));
    h.clock.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.captures->systemCaptures.size(), 3u);
    h.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return h.captures->systemCaptures.size() == 4u; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.events.size(), 3); // a failed retry says nothing new
    h.clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.captures->systemCaptures.size(), 4u);
    h.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 6; }));
    EXPECT_EQ(h.events.mid(3), (QStringList{"state: 111", "ended: " + kMeetingAudioLost,
                                            "status: Meeting audio reconnected"}));

    // Lost again and not back when the session stops: the retries end, and so does the error.
    h.captures->prepareSystem = [](test::FakeSystemAudio& s) { s.startResult = failure("gone"); };
    auto lastLoss = h.system(4).onStopped; // kept: that capture is released once it is lost
    lastLoss();
    ASSERT_TRUE(test::waitUntil([&] { return h.captures->systemCaptures.size() == 6u; }));
    h.events.clear();
    test::run(h.pipeline->stop());
    EXPECT_EQ(h.events, (QStringList{"ended: " + kMeetingAudioLost}));
    h.events.clear();
    h.clock.advance(60s);
    lastLoss();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.captures->systemCaptures.size(), 6u);
}

TEST(MeetingPipeline, StopDuringReconnectionStopsTheNewCaptureAndReportsNothing)
{
    Harness h;
    test::run(h.pipeline->start());
    h.captures->prepareSystem = [](test::FakeSystemAudio& s) { s.startGate.close(); };
    h.system(0).onStopped();
    ASSERT_TRUE(test::waitUntil([&] { return h.captures->systemCaptures.size() == 2; }));
    test::run(h.pipeline->stop());
    h.events.clear();
    const int stopsBefore = h.captures->systemStops;
    h.system(1).startGate.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.captures->systemStops, stopsBefore + 1);
}

TEST(MeetingPipeline, MicrophoneDropIsReportedAndEndsWhenItIsBackOrTheSessionStops)
{
    const QString dropped = QStringLiteral(
        "Microphone dropped (audio device changed or sound server restarted). Ostrevane keeps trying to reconnect "
        "it; until then we can't tell when YOU speak — check that your mic or headset is plugged in and chosen as "
        "the input in the sound settings, or restart the session.");
    Harness h;
    test::run(h.pipeline->start());
    h.events.clear();
    h.mic().onStateChange(false);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 3; }));
    EXPECT_EQ(h.events, (QStringList{"state: 011", "status: Listening (system audio only — no mic)", "error: " + dropped}));
    h.mic().onStateChange(true);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 6; }));
    EXPECT_EQ(h.events.mid(3), (QStringList{"state: 111", "status: Listening (mic + system audio)", "ended: " + dropped}));

    h.mic().onStateChange(false);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 9; }));
    test::run(h.pipeline->stop());
    EXPECT_EQ(h.events.mid(9), (QStringList{"ended: " + dropped}));
    // What ends names what was reported by its domain and code, whatever its words.
    const Error micDropped{QLatin1String(MeetingPipeline::kErrorDomain), MeetingPipeline::MicrophoneDropped, dropped};
    EXPECT_EQ(h.reported, (std::vector<Error>{micDropped, micDropped}));
    EXPECT_EQ(h.ended, (std::vector<Error>{micDropped, micDropped}));
}

TEST(MeetingPipeline, ACueRequestsFailureReachesTheSessionAsItsClientReportedIt)
{
    Harness h;
    const Error failed{QStringLiteral("LLMClient"), 3, QStringLiteral("No relay.")};
    h.suggestionModel->failHeld(failed);
    test::run(h.pipeline->start());
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("what should we do next")));
    QCoro::Task<SuggestionEngine::Outcome> cue = h.pipeline->suggestionEngine().cueNow();
    ASSERT_TRUE(h.suggestionModel->releaseNext());
    test::run(std::move(cue));
    EXPECT_EQ(h.reported, std::vector<Error>{failed});
    test::run(h.pipeline->stop());
}

TEST(MeetingPipeline, ACueRequestThatEndsAfterTheStopReportsNothing)
{
    Harness h;
    h.suggestionModel->failHeld(Error{QStringLiteral("LLMClient"), 500, QStringLiteral("OpenRouter 500: boom")});
    test::run(h.pipeline->start());
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("what should we do next")));
    QCoro::Task<SuggestionEngine::Outcome> cue = h.pipeline->suggestionEngine().cueNow();
    ASSERT_EQ(h.suggestionModel->heldCount(), 1);
    test::run(h.pipeline->stop());
    h.events.clear();
    h.suggestionModel->releaseNext();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
}

TEST(MeetingPipeline, FinalUtterancesAreFilteredStoredAndEchoesDropped)
{
    Harness h;
    test::ConsoleCapture console;
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("we should ship the release on friday")));
    test::run(h.pipeline->handleFinalUtterance(Speaker::Me, QStringLiteral("Thank you.")));
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("I")));
    h.clock.advance(1500ms);
    test::run(h.pipeline->handleFinalUtterance(Speaker::Me, QStringLiteral("We should ship the release Friday")));
    ASSERT_EQ(h.utterances.size(), 1u);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral(
                                   "[Pipeline] echo dropped (sim=0.86) ME=\"We should ship the release Friday\" "
                                   "matched THEM=\"we should ship the release on friday\"")});
    // The other side is never dropped as an echo, and 2.5 s later the same words are accepted.
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("we should ship the release friday")));
    h.clock.advance(2500ms);
    test::run(h.pipeline->handleFinalUtterance(Speaker::Me, QStringLiteral(" we should ship the release friday ")));
    ASSERT_EQ(h.utterances.size(), 3u);
    EXPECT_EQ(h.utterances[2].text, QStringLiteral(" we should ship the release friday ")); // kept as received
    EXPECT_EQ(h.pipeline->transcript().appendedCount(), 3);
    EXPECT_TRUE(h.pipeline->suggestionEngine().hasPendingTask());
}

TEST(MeetingPipeline, TranslationsRunOneAtATimeInOrderAndStopWaitsForTheLastWords)
{
    Harness h(true);
    h.translationModel->replyHeld(QStringLiteral("  uno \n"));
    h.translationModel->fail(Error{QStringLiteral("LLMClient"), 500, QStringLiteral("OpenRouter 500: boom")});
    h.translationModel->reply(QStringLiteral("tre"));
    h.translationModel->reply(QStringLiteral("ultime parole"));
    test::ConsoleCapture console;
    test::run(h.pipeline->start());
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("one")));
    test::run(h.pipeline->handleFinalUtterance(Speaker::Me, QStringLiteral("two")));
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("three")));
    EXPECT_EQ(h.translationModel->calls().size(), 1); // the second waits for the first
    EXPECT_TRUE(h.translations.empty());
    h.translationModel->releaseNext();
    ASSERT_TRUE(test::waitUntil([&] { return h.translations.size() == 2; }));
    EXPECT_EQ(h.translations[0].translatedText, QStringLiteral("uno"));
    EXPECT_EQ(h.translations[1].originalText, QStringLiteral("three"));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("[Pipeline] Translation error: OpenRouter 500: boom")));
    const auto& first = h.translationModel->calls().first();
    EXPECT_EQ(first.user, QStringLiteral("one"));
    EXPECT_EQ(first.maxTokens, 1200);
    EXPECT_TRUE(first.system.startsWith(QStringLiteral("You are a professional real-time interpreter. Your job is to translate\nthe input into Italian.")));

    // Words the engine still held reach the transcript, and are translated, before stop returns.
    h.engine->onFinish = [&]() -> QCoro::Task<> {
        co_await h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("last words"));
    };
    test::run(h.pipeline->stop());
    ASSERT_EQ(h.translations.size(), 3u);
    EXPECT_EQ(h.translations[2].translatedText, QStringLiteral("ultime parole"));
    EXPECT_EQ(h.utterances.back().text, QStringLiteral("last words"));
}

TEST(MeetingPipeline, TranslationWithoutAModelDoesNothing)
{
    Harness h(true, false);
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("hello there")));
    test::run(h.pipeline->stop());
    EXPECT_EQ(h.utterances.size(), 1u);
    EXPECT_TRUE(h.translations.empty());
}

TEST(MeetingPipeline, StopGivesQueuedTranslationsABoundOfTheirOwnAndDropsTheRest)
{
    Harness h(true, true, 300ms);
    h.translationModel->replyHeld(QStringLiteral("uno"));
    h.translationModel->reply(QStringLiteral("due"));
    test::ConsoleCapture console;
    test::run(h.pipeline->start());
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("one")));
    test::run(h.pipeline->handleFinalUtterance(Speaker::Them, QStringLiteral("two")));
    h.engine->pendingMs = 2000;
    h.engine->onFinish = [&]() -> QCoro::Task<> {
        h.engine->pendingMs = 0;
        co_return;
    };
    h.events.clear();
    QElapsedTimer stopping;
    stopping.start();
    test::run(h.pipeline->stop());
    EXPECT_LT(stopping.elapsed(), 2000);
    // Once all is transcribed, the count gives way while the translations hold the stop.
    EXPECT_EQ(h.events, (QStringList{QStringLiteral("status: Stopping… about 2 s left to transcribe"),
                                     QStringLiteral("status: Stopping…")}));
    EXPECT_TRUE(console.lines().contains(QStringLiteral(
        "[Pipeline] 2 queued translation(s) dropped: the translation model did not answer within 0.3 s of the stop")))
        << console.lines().join(QLatin1Char('\n')).toStdString();

    // The late reply is not delivered, and what was still queued is never asked for.
    h.translationModel->releaseNext();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.translations.empty());
    EXPECT_EQ(h.translationModel->calls().size(), 1);
    EXPECT_EQ(h.utterances.size(), 2u);
}
