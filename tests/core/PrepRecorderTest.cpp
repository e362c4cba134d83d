/*
 * Unit tests for PrepRecorder, which records a spoken memo from a microphone and has it
 * transcribed by a speech service or an on-device engine. A fake capture factory, a ManualClock, a
 * fake prerecorded speech server and fake recognizers stand in for the real services. settle()
 * runs the event loop, because the recorder queues the microphone start and the delivery of
 * buffers. A memo goes from idle to recording to transcribing, then to finished or failed, and
 * start works only from idle. Settings are read through a callback at the moment of the stop,
 * which is why stop() sets settingsNow first. The other tests cover the level meter, the time
 * limit, cancels and resets that race a slow microphone or a late transcript, and the recorders
 * made by AppState.
 */
#include "core/PrepRecorder.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/OnDeviceModel.h"
#include "core/PrepRecorders.h"
#include "tests/core/AppStateFixture.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakePrerecordedSpeechServer.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakePrerecordedSpeechServer;
using Reply = Server::Reply;
using Phase = PrepRecorderPhase;

namespace {

// Little-endian 16-bit samples, low byte first, all equal to value; 1600 frames make 3,200 bytes.
QByteArray constantBuffer(qsizetype frames, qint16 value)
{
    QByteArray pcm;
    for (qsizetype i = 0; i < frames; ++i) {
        pcm.append(static_cast<char>(value & 0xff));
        pcm.append(static_cast<char>((value >> 8) & 0xff));
    }
    return pcm;
}

QByteArray bufferWithOneSample(qsizetype frames, qsizetype index, qint16 value)
{
    // Silence except for one sample at index, to aim the level meter's sampling at one position.
    QByteArray pcm(frames * 2, '\0');
    pcm[2 * index] = static_cast<char>(value & 0xff);
    pcm[2 * index + 1] = static_cast<char>((value >> 8) & 0xff);
    return pcm;
}

std::string describe(const Phase& phase)
{
    // Prints the kind as its integer value followed by the text, for failure messages.
    return std::to_string(static_cast<int>(phase.kind)) + " " + phase.text.toStdString();
}

class PrepRecorderTest : public ::testing::Test {
protected:
    std::unique_ptr<PrepRecorder> makeRecorder(qint64 maxSeconds = 90, Clock* withClock = nullptr)
    {
        PrepRecorderServices services;
        services.captures = captures;
        // Defaults to the manual clock; the relay tests pass the system clock.
        services.clock = withClock ? withClock : &clock;
        services.endpoints = endpoints();
        // The lambda returns settingsNow each time it is called, so a change made just before a
        // stop is seen by that stop.
        return std::make_unique<PrepRecorder>(maxSeconds, [this] { return settingsNow; }, services);
    }

    // Stops the recording with what the application's settings say at this moment.
    void stop(PrepRecorder& recorder, PrepTranscriptionSettings settings)
    {
        // Set before the stop, because the stop is where the recorder reads the settings.
        settingsNow = std::move(settings);
        recorder.stopAndTranscribe();
    }

    ServiceEndpoints endpoints() const
    {
        ServiceEndpoints e;
        e.deepgram = server.url();
        e.relay = RelayConfig{server.url(), Server::relaySigningKey()};
        return e;
    }

    // Defaults to the key the fake server accepts on the direct route; an empty key sends the memo
    // over the relay.
    static PrepTranscriptionSettings cloud(QString key = QString::fromLatin1(Server::kDeepgramKey))
    {
        return {TranscriptionMode::Deepgram, QStringLiteral("English"), nullptr, std::move(key), std::nullopt};
    }

    PrepTranscriptionSettings onDevice(std::shared_ptr<LocalWhisperEngine> engine) const
    {
        return {TranscriptionMode::Whisper, QStringLiteral("English"), std::move(engine), QString(), std::nullopt};
    }

    // An on-device engine whose model has loaded, answering through `recognizers->lastCreated`.
    std::shared_ptr<LocalWhisperEngine> loadedEngine()
    {
        auto engine = std::make_shared<LocalWhisperEngine>(recognizers, std::nullopt, nullptr);
        // Waits for the load, so the engine counts as loaded; its recognizer is then
        // recognizers->lastCreated.
        test::run(engine->load());
        return engine;
    }

    // Runs what the recorder queued on the event loop.
    static void settle()
    {
        // Five passes, so that work queued while an earlier pass ran also gets to run.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    test::FakeMicrophone& mic() { return *captures->microphone; }

    void feed(const QByteArray& chunk)
    {
        // An ASSERT here only returns from feed, so the calling test goes on, with the failure
        // still recorded.
        ASSERT_TRUE(mic().onBuffer) << "the microphone is not running";
        mic().onBuffer(chunk);
        settle();
    }

    // Records `chunks` buffers and stops; returns the outcome once the transcription has ended.
    Phase recordAndTranscribe(PrepRecorder& recorder, const PrepTranscriptionSettings& settings, int chunks = 2)
    {
        EXPECT_TRUE(recorder.start());
        settle();
        for (int i = 0; i < chunks; ++i)
            feed(constantBuffer(1600, static_cast<qint16>(1000 * (i + 1))));
        stop(recorder, settings);
        // The stop switches to transcribing at once, before any reply arrives.
        EXPECT_EQ(recorder.phase(), Phase::transcribing());
        EXPECT_TRUE(test::waitUntil([&] { return !recorder.phase().is(Phase::Kind::Transcribing); }));
        return recorder.phase();
    }

    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<test::FakeSpeechRecognizerFactory> recognizers = std::make_shared<test::FakeSpeechRecognizerFactory>();
    ManualClock clock;
    Server server;
    // Starts as the direct route with the server's key until a test stops with other settings.
    PrepTranscriptionSettings settingsNow = cloud();
};

} // namespace

TEST_F(PrepRecorderTest, StartsOnlyFromIdleAndAsksForTheMicrophoneAfterReturning)
{
    auto recorder = makeRecorder();
    QSignalSpy phases(recorder.get(), &PrepRecorder::phaseChanged);
    // Stopping an idle recorder changes nothing.
    stop(*recorder, cloud());
    settle();
    EXPECT_EQ(phases.count(), 0);

    EXPECT_TRUE(recorder->start());
    EXPECT_EQ(recorder->phase(), Phase::recording());
    // The microphone start is queued, so it runs only after the event loop has run.
    EXPECT_EQ(mic().startCalls, 0);
    settle();
    EXPECT_EQ(mic().startCalls, 1);
    EXPECT_TRUE(mic().running);

    // A second start while recording returns false and queues no second microphone start;
    // phaseChanged fired only once in all.
    EXPECT_FALSE(recorder->start());
    settle();
    EXPECT_EQ(mic().startCalls, 1);
    EXPECT_EQ(phases.count(), 1);
    EXPECT_EQ(recorder->phase(), Phase::recording());
    EXPECT_EQ(recorder->maxSeconds(), 90);

    // From finished and failed, a stop changes nothing either.
    server.enqueue(Reply::transcript(QStringLiteral("Short memo")));
    // An empty transcript fails the memo with the no-speech message, which gives the failed case
    // of the loop.
    server.enqueue(Reply::transcript(QString()));
    for (Phase::Kind outcome : {Phase::Kind::Finished, Phase::Kind::Failed}) {
        recorder->reset();
        ASSERT_EQ(recordAndTranscribe(*recorder, cloud()).kind, outcome);
        const Phase settled = recorder->phase();
        stop(*recorder, cloud());
        settle();
        EXPECT_EQ(recorder->phase(), settled);
    }
    // Only the two recordings reached the server; the extra stops sent nothing.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(PrepRecorderTest, LevelFollowsThePeakOfEveryNthSampleAndBuffersAccumulate)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    settle();
    QSignalSpy levels(recorder.get(), &PrepRecorder::levelChanged);

    // Loud, loud, loud, silent: the level rises by 0.4 of the gap and decays by 0.6.
    feed(constantBuffer(1600, 32000));
    EXPECT_FLOAT_EQ(recorder->level(), 0.4f);
    // A negative sample counts by its magnitude.
    feed(constantBuffer(1600, -32100));
    EXPECT_FLOAT_EQ(recorder->level(), 0.64f);
    feed(constantBuffer(1600, 32767));
    EXPECT_FLOAT_EQ(recorder->level(), 0.784f);
    feed(constantBuffer(1600, 0));
    EXPECT_FLOAT_EQ(recorder->level(), 0.4704f);
    EXPECT_EQ(levels.count(), 4);
    // Four buffers of 1,600 frames at 2 bytes each: 12,800 bytes.
    EXPECT_EQ(recorder->recording().size(), 4 * 1600 * 2);

    // A buffer of no frames neither appends nor moves the level.
    feed(QByteArray());
    feed(QByteArray(1, '\x7f'));
    EXPECT_EQ(levels.count(), 4);
    EXPECT_EQ(recorder->recording().size(), 4 * 1600 * 2);

    struct Case {
        const char* name;
        qsizetype frames;
        qsizetype index;
        qint16 value;
        float level; // from a level of 0
    };
    // From a level of 0, a sample of 16,000 gives 0.4 × 0.5 = 0.2, and a sample that is not looked
    // at gives 0. The cases pin which positions are sampled: every sample of 20 frames, multiples
    // of 50 for 1,600 and 1,601 frames (1550 and 1600 but not 1551), and index 128 of 4,096
    // frames.
    const Case cases[] = {
        {"every sample of a short buffer", 20, 19, 16000, 0.2f},
        {"1600 frames: index 1550 is looked at", 1600, 1550, 16000, 0.2f},
        {"1600 frames: index 1551 is not", 1600, 1551, 32767, 0.0f},
        {"1601 frames: index 1600 is looked at", 1601, 1600, 16000, 0.2f},
        {"the most negative sample is capped", 4096, 128, -32768, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->reset(); // level back to 0; the buffers still land
        // Only the growth from here is checked, because earlier cases leave their buffers in the
        // recording.
        const qsizetype before = recorder->recording().size();
        feed(bufferWithOneSample(c.frames, c.index, c.value));
        EXPECT_FLOAT_EQ(recorder->level(), c.level);
        EXPECT_EQ(recorder->recording().size(), before + c.frames * 2);
    }
}

TEST_F(PrepRecorderTest, TheLimitStopsTheMicrophoneOnceAndKeepsTheRecordingForTranscription)
{
    auto recorder = makeRecorder(90);
    QSignalSpy caps(recorder.get(), &PrepRecorder::capReachedChanged);
    QSignalSpy seconds(recorder.get(), &PrepRecorder::elapsedSecondsChanged);
    ASSERT_TRUE(recorder->start());
    settle();
    feed(constantBuffer(1600, 900));

    // 89.6 s in: 89 whole seconds, under the limit, with the microphone still on.
    clock.advance(89600ms);
    EXPECT_EQ(recorder->elapsedSeconds(), 89);
    EXPECT_FALSE(recorder->capReached());
    EXPECT_TRUE(mic().running);
    feed(constantBuffer(1600, 1800));

    // At 90 s the limit is reached. The microphone is stopped once and the tick timer goes, but
    // the phase stays recording until a stop.
    clock.advance(400ms);
    EXPECT_EQ(recorder->elapsedSeconds(), 90);
    EXPECT_TRUE(recorder->capReached());
    EXPECT_FALSE(mic().running);
    EXPECT_EQ(mic().stopCalls, 1);
    EXPECT_EQ(recorder->phase(), Phase::recording());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // One elapsedSecondsChanged per second, 1 through 90.
    EXPECT_EQ(seconds.count(), 90); // one change a second
    // Nothing counts past the limit, and capReachedChanged fired only once.
    clock.advance(10s);
    EXPECT_EQ(recorder->elapsedSeconds(), 90);
    EXPECT_EQ(caps.count(), 1);

    // A later stop transcribes everything that was held.
    server.enqueue(Reply::transcript(QStringLiteral("Ninety seconds of brief.")));
    stop(*recorder, cloud());
    ASSERT_TRUE(test::waitUntil([&] { return recorder->phase().is(Phase::Kind::Finished); }))
        << describe(recorder->phase());
    ASSERT_EQ(server.requests().size(), 1);
    // Both buffers, from before and after 89.6 s, in order.
    EXPECT_EQ(server.requests()[0].body, constantBuffer(1600, 900) + constantBuffer(1600, 1800));
    EXPECT_EQ(recorder->elapsedSeconds(), 90);
    EXPECT_TRUE(recorder->capReached());

    // The next recording starts the count again.
    recorder->reset();
    // A new start clears the cap and the count; 2.5 s counts as 2.
    ASSERT_TRUE(recorder->start());
    EXPECT_FALSE(recorder->capReached());
    clock.advance(2500ms);
    EXPECT_EQ(recorder->elapsedSeconds(), 2);
}

TEST_F(PrepRecorderTest, AMicrophoneThatCannotStartFailsTheMemoAndStopsTheTick)
{
    auto recorder = makeRecorder();
    mic().startResult = false;
    ASSERT_TRUE(recorder->start());
    // The second is counted before the queued microphone start has run, so elapsedSeconds ends at
    // 1.
    clock.advance(1000ms);
    settle();
    // Once the queued start runs and fails, the memo fails, the tick stops and no audio is held.
    EXPECT_EQ(recorder->phase(), Phase::failed(PrepRecorder::microphoneUnavailableMessage()));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(recorder->elapsedSeconds(), 1);
    EXPECT_TRUE(recorder->recording().isEmpty());

    // Failed: only a reset brings it back to idle, and then it records again.
    EXPECT_FALSE(recorder->start());
    recorder->reset();
    mic().startResult = true;
    EXPECT_TRUE(recorder->start());
    settle();
    EXPECT_TRUE(mic().running);
}

TEST_F(PrepRecorderTest, TheTranscriptIsTrimmedAndEveryFailureIsShownAsItsText)
{
    auto recorder = makeRecorder();
    struct Case {
        const char* name;
        Reply reply;
        Phase expected;
    };
    // Server replies and the phase each must give: blank text fails as no speech, trimming also
    // removes non-breaking and other Unicode spaces, and each server failure becomes a fixed text.
    const Case cases[] = {
        {"blank", Reply::transcript(QStringLiteral("  \n")), Phase::failed(PrepRecorder::noSpeechMessage())},
        {"padded", Reply::transcript(QStringLiteral("  Hello world \n")), Phase::finished(QStringLiteral("Hello world"))},
        {"unicode blanks", Reply::transcript(QString::fromUtf8("\u00a0\u2003Agenda\u2029")),
         Phase::finished(QStringLiteral("Agenda"))},
        {"refused key", Reply::raw(R"({"err_msg":"Invalid credentials."})", 401),
         Phase::failed(QStringLiteral("Deepgram returned HTTP 401. {\"err_msg\":\"Invalid credentials.\"}"))},
        {"no transcript", Reply::raw(R"({"results":{}})"),
         Phase::failed(QStringLiteral("Could not parse Deepgram response"))},
        {"not JSON", Reply::raw("Bad gateway\n"), Phase::failed(QStringLiteral("Deepgram's reply could not be read: \"Bad gateway\""))},
        // Both end as soon as they show what they are, in words, not at the request's time-out.
        {"compressed bomb", Reply::deflated(QByteArray(64 * 1024 * 1024, ' ')),
         Phase::failed(QStringLiteral("Deepgram's reply was larger than 4 MB, so it was not read."))},
        {"damaged compressed body", [] {
             // A 6 MiB body of one repeated byte, marked as deflate, which cannot be expanded.
             Reply damaged = Reply::raw(QByteArray(6 * 1024 * 1024, '\x07'));
             damaged.contentEncoding = "deflate";
             return damaged;
         }(),
         Phase::failed(QStringLiteral("Deepgram's reply was compressed and could not be expanded; it may be damaged."))},
        // A transcript far beyond any spoken brief is kept to what the brief keeps of a document.
        {"endless transcript", Reply::transcript(QStringLiteral("  ") + QString(50000, QLatin1Char('a'))),
         Phase::finished(QString(40000, QLatin1Char('a')) +
                         QStringLiteral("\n\n[\u2026memo truncated at 40000 chars; full transcript is 50000 chars]"))},
    };
    // Each case starts from idle with its own reply queued.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->reset();
        server.enqueue(c.reply);
        EXPECT_EQ(recordAndTranscribe(*recorder, cloud()), c.expected);
    }
    // The server found nothing wrong in any request it received.
    EXPECT_EQ(server.problems(), QStringList());
}

TEST_F(PrepRecorderTest, TheKeyDecidesTheRouteAndABlankKeyIsStillAKey)
{
    // The relay checks its signature against the real time.
    auto recorder = makeRecorder(90, &Clock::system());
    // A key of three spaces is not empty, so it goes by the direct route and the server expects
    // exactly it. Only an empty key takes the relay.
    server.expectedKey = "   ";
    EXPECT_EQ(recordAndTranscribe(*recorder, cloud(QStringLiteral("   "))).kind, Phase::Kind::Finished);
    recorder->reset();
    EXPECT_EQ(recordAndTranscribe(*recorder, cloud(QString())).kind, Phase::Kind::Finished);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1/listen");
    EXPECT_EQ(requests[1].path, "/deepgram/listen");
    EXPECT_EQ(requests[0].queryItem("language"), "en");
    EXPECT_EQ(server.problems(), QStringList());
}

TEST_F(PrepRecorderTest, AMemoThatCannotBeSentSafelyFailsInTheWordsOfTheOtherClients)
{
    auto recorder = makeRecorder(90, &Clock::system());
    // A key read with a line break at its end (as a keyring tool may store it), and one that would add a header.
    for (const char* key : {"test-deepgram-key\n", "test-deepgram-key\r\nX-Injected: yes"}) {
        // Each key holds a control character, so the memo fails before sending, and no request
        // reaches the server in this test.
        SCOPED_TRACE(key);
        recorder->reset();
        EXPECT_EQ(recordAndTranscribe(*recorder, cloud(QString::fromLatin1(key))),
                  Phase::failed(QStringLiteral("The Deepgram API key contains a line break or another control "
                                               "character, so it was not sent. Paste the key again without it.")));
    }
    // Without a key of the user's own, the relay needs its address and signing key.
    PrepRecorderServices services;
    services.captures = captures;
    services.clock = &clock;
    services.endpoints = endpoints();
    // With no signing key, the relay cannot be used.
    services.endpoints->relay.signingKey.clear();
    auto unsignedRelay = std::make_unique<PrepRecorder>(90, [this] { return settingsNow; }, services);
    // No key and no signing key: nothing is sent, and the memo fails with the relay's
    // not-configured message.
    EXPECT_EQ(recordAndTranscribe(*unsignedRelay, cloud(QString())), Phase::failed(RelayConfig::notConfiguredMessage()));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PrepRecorderTest, OnDeviceTranscriptionNeedsALoadedEngineAndSendsTheWholeMemoWithoutALanguage)
{
    auto recorder = makeRecorder();
    // No engine at all.
    EXPECT_EQ(recordAndTranscribe(*recorder, onDevice(nullptr)),
              Phase::failed(QStringLiteral("Local Whisper model isn't loaded yet — open the Control window and wait for "
                                           "it to finish loading, or switch to Deepgram mode.")));

    recorder->reset();
    // An engine whose model never loaded.
    auto stillLoading = std::make_shared<LocalWhisperEngine>(recognizers, std::nullopt, nullptr);
    EXPECT_EQ(recordAndTranscribe(*recorder, onDevice(stillLoading)),
              Phase::failed(QStringLiteral("Transcription model not loaded yet.")));

    recorder->reset();
    auto engine = loadedEngine();
    // The two scripted segments are joined as they come and only the ends are trimmed, so both
    // spaces between them stay.
    recognizers->lastCreated->scriptTexts({"  Quarterly review, ", "ask about hiring. "});
    EXPECT_EQ(recordAndTranscribe(*recorder, onDevice(engine), 3),
              Phase::finished(QStringLiteral("Quarterly review,  ask about hiring.")));
    ASSERT_EQ(recognizers->lastCreated->calls().size(), 1u);
    const auto& call = recognizers->lastCreated->calls()[0];
    // The three chunks go to the recognizer as one call of 3 × 1,600 samples.
    EXPECT_EQ(call.samples.size(), 3u * 1600);
    // No language is passed, although the settings say English.
    EXPECT_EQ(call.options.language, std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PrepRecorderTest, CancelReturnsToIdleAtOnceAndTheRunningTranscriptionStillLandsIfNothingNewStarted)
{
    auto recorder = makeRecorder();
    auto engine = loadedEngine();
    auto& recognizer = *recognizers->lastCreated;
    // hold keeps each transcription waiting until it is released.
    recognizer.hold();
    recognizer.scriptTexts({"Late but wanted"});

    ASSERT_TRUE(recorder->start());
    settle();
    feed(constantBuffer(1600, 500));
    stop(*recorder, onDevice(engine));
    // The transcription has reached the recognizer before the cancel.
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    // The cancel returns to idle and drops the audio at once, without waiting for the
    // transcription.
    recorder->cancel();
    EXPECT_EQ(recorder->phase(), Phase::idle());
    EXPECT_TRUE(recorder->recording().isEmpty());
    recognizer.releaseAll();
    // Nothing new was started, so the held transcript still finishes the memo.
    ASSERT_TRUE(test::waitUntil([&] { return recorder->phase().is(Phase::Kind::Finished); }));
    EXPECT_EQ(recorder->phase().text, QStringLiteral("Late but wanted"));

    // Cancel from finished keeps the recording; the next start empties it.
    recorder->reset();
    ASSERT_TRUE(recorder->start());
    settle();
    feed(constantBuffer(800, 500));
    recognizer.scriptTexts({"Kept"});
    stop(*recorder, onDevice(engine));
    ASSERT_TRUE(test::waitUntil([&] { return recorder->phase().is(Phase::Kind::Finished); }));
    recorder->cancel();
    EXPECT_EQ(recorder->phase(), Phase::idle());
    // 800 frames × 2 bytes = 1,600 bytes, kept after a cancel from finished.
    EXPECT_EQ(recorder->recording().size(), 1600);
    ASSERT_TRUE(recorder->start());
    EXPECT_TRUE(recorder->recording().isEmpty());
}

TEST_F(PrepRecorderTest, AnAbandonedMemosTranscriptNeverOverwritesANewRecording)
{
    auto recorder = makeRecorder();
    auto engine = loadedEngine();
    auto& recognizer = *recognizers->lastCreated;
    recognizer.hold();
    // The texts are consumed in order: the first by the old memo, the second by the new one.
    recognizer.scriptTexts({"The old memo"});
    recognizer.scriptTexts({"The new memo"});

    ASSERT_TRUE(recorder->start());
    settle();
    feed(constantBuffer(1600, 500));
    stop(*recorder, onDevice(engine));
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    // Cancelled while the old memo waits in the recognizer.
    recorder->cancel();

    ASSERT_TRUE(recorder->start());
    settle();
    ASSERT_TRUE(mic().running);
    const QByteArray newAudio = constantBuffer(400, 700);
    feed(newAudio);

    // The old transcript arrives during the new recording and is dropped; the phase, the
    // microphone and the audio are untouched.
    recognizer.releaseOne();
    settle();
    EXPECT_EQ(recorder->phase(), Phase::recording());
    EXPECT_TRUE(mic().running); // the new recording's microphone is still its own to stop
    EXPECT_EQ(recorder->recording(), newAudio);

    stop(*recorder, onDevice(engine));
    // The stop closes the new microphone at once.
    EXPECT_FALSE(mic().running);
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    recognizer.releaseAll();
    ASSERT_TRUE(test::waitUntil([&] { return recorder->phase().is(Phase::Kind::Finished); }));
    EXPECT_EQ(recorder->phase().text, QStringLiteral("The new memo"));
    // The second call carried only the 400 new samples.
    EXPECT_EQ(recognizer.calls().back().samples.size(), 400u);
}

TEST_F(PrepRecorderTest, BuffersQueuedBeforeANewStartStayOutOfTheNewRecording)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    settle();
    mic().onBuffer(constantBuffer(1600, 500)); // handed over, not yet delivered
    // Cancel and start again before the queued buffer is delivered; after the settle it must not
    // be in the new recording.
    recorder->cancel();
    ASSERT_TRUE(recorder->start());
    settle();
    EXPECT_TRUE(recorder->recording().isEmpty());
}

TEST_F(PrepRecorderTest, AMicrophoneThatComesUpAfterItsMemoEndedIsClosedAtOnce)
{
    struct Case {
        const char* name;
        // Each case ends the memo while the microphone's start is still held.
        std::function<void(PrepRecorder&)> end;
    };
    const Case cases[] = {
        {"stopped", [this](PrepRecorder& r) { stop(r, onDevice(nullptr)); }},
        {"cancelled", [](PrepRecorder& r) { r.cancel(); }},
        {"limit reached", [this](PrepRecorder&) { clock.advance(2s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A two-second limit, so the "limit reached" case needs only a 2 s advance.
        auto recorder = makeRecorder(2);
        test::FakeMicrophone& first = mic();
        first.startGate.close(); // the microphone takes its time to answer
        ASSERT_TRUE(recorder->start());
        settle();
        ASSERT_EQ(first.startCalls, 1);
        // The memo ends before the microphone has answered.
        c.end(*recorder);
        settle();
        first.startGate.open(); // ...and comes up anyway
        settle();
        // Once the microphone comes up it is closed at once, and its late start is not reported as
        // a microphone failure.
        EXPECT_FALSE(first.running);
        EXPECT_NE(recorder->phase(), Phase::failed(PrepRecorder::microphoneUnavailableMessage()));
    }

    // Stopped before the queued start even ran: the microphone is never asked.
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    recorder->cancel();
    settle();
    // Cancelled before the queued start ran, so the microphone's start is never called.
    EXPECT_EQ(mic().startCalls, 0);
}

TEST_F(PrepRecorderTest, AResetWithoutAStopDoesNotLeaveTheLastMicrophoneOpenUnderTheNextRecording)
{
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    settle();
    recorder->reset(); // leaves the microphone and the timer alone
    // The count stopped with the reset: three seconds add nothing and no timer remains.
    clock.advance(3s);
    EXPECT_EQ(recorder->elapsedSeconds(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    ASSERT_TRUE(recorder->start());
    settle();
    // The next start stops the old microphone and starts it again, once each.
    EXPECT_EQ(mic().stopCalls, 1);
    EXPECT_EQ(mic().startCalls, 2);
    EXPECT_TRUE(mic().running);
    clock.advance(1s);
    EXPECT_EQ(recorder->elapsedSeconds(), 1);
}

TEST_F(PrepRecorderTest, ANewRecordingWhileTheOldMicrophoneIsStillStartingGetsAMicrophoneOfItsOwn)
{
    // The first capture is released once its late start has been answered; count its stops from outside.
    std::vector<test::FakeMicrophone*> made;
    int firstStops = 0;
    // Runs for each microphone the factory makes; only the first gets the outside counter.
    captures->prepareMicrophone = [&](test::FakeMicrophone& microphone) {
        if (made.empty())
            microphone.stopCounter = &firstStops;
        made.push_back(&microphone);
    };
    auto recorder = makeRecorder();
    // made[0] already exists once makeRecorder returns, so its start can be held before start().
    made[0]->startGate.close();
    ASSERT_TRUE(recorder->start());
    settle();
    recorder->cancel();
    // The cancel stops the first microphone once, though its start has not yet answered.
    EXPECT_EQ(firstStops, 1);
    ASSERT_TRUE(recorder->start());
    settle();

    // The second start got a microphone of its own instead of waiting for the first.
    ASSERT_EQ(made.size(), 2u);
    test::FakeMicrophone* second = made[1];
    EXPECT_EQ(second->startCalls, 1);
    EXPECT_TRUE(second->running);
    made[0]->startGate.open(); // comes up late, and is closed at once
    settle();
    // The first comes up late and is stopped at once, while the second keeps running.
    EXPECT_EQ(firstStops, 2);
    EXPECT_TRUE(second->running);
    EXPECT_EQ(recorder->phase(), Phase::recording());

    // The recording carries on through the new microphone.
    feed(constantBuffer(160, 300));
    // 160 frames give 320 bytes, all through the second microphone.
    EXPECT_EQ(recorder->recording().size(), 320);
}

TEST_F(PrepRecorderTest, ARecorderDestroyedMidwayClosesItsMicrophoneAndDropsTheLateTranscript)
{
    auto engine = loadedEngine();
    auto& recognizer = *recognizers->lastCreated;
    recognizer.hold();
    {
        auto recorder = makeRecorder();
        ASSERT_TRUE(recorder->start());
        settle();
        feed(constantBuffer(160, 300));
        stop(*recorder, onDevice(engine));
        // The recorder is destroyed at the closing brace while its transcription is still held.
        ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    }
    // The late transcript finds no recorder, and the settle must pass without touching it.
    recognizer.releaseAll();
    settle();

    int stops = 0;
    captures->prepareMicrophone = [&stops](test::FakeMicrophone& made) { made.stopCounter = &stops; };
    auto recording = makeRecorder();
    ASSERT_TRUE(recording->start());
    settle();
    ASSERT_TRUE(mic().running);
    // Destroying a recorder that is recording stops its microphone exactly once.
    recording.reset();
    EXPECT_EQ(stops, 1);
}

TEST(AppStatePrepRecorderTest, ARecorderOfTheStateTranscribesAsItsSettingsSayWhenTheMemoStops)
{
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    Server server;
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    auto recognizers = std::make_shared<test::FakeSpeechRecognizerFactory>();
    test::AppStateFixture fixture;
    fixture.recognizerFactory = recognizers;
    ServiceEndpoints endpoints;
    endpoints.deepgram = server.url();
    endpoints.relay = RelayConfig{server.url(), Server::relaySigningKey()};
    fixture.endpoints = endpoints;
    fixture.captures = captures;
    // The relay checks its signature against the real time.
    std::unique_ptr<AppState> state = fixture.make();
    settle();
    // The language and key are set before the recorder exists; the first memo changes the language
    // just before its stop.
    state->settings()->setMeetingLanguage(QStringLiteral("German"));
    state->keys()->setDeepgramKey(QString::fromLatin1(Server::kDeepgramKey));

    // The state's factory makes a recorder with a 30 s limit.
    const std::unique_ptr<PrepRecorder> recorder(state->prepRecorders()->make(30, nullptr));
    EXPECT_EQ(recorder->maxSeconds(), 30);
    // Records through the state's captures; the settings are read when the memo stops, not before.
    const auto record = [&](const std::function<void()>& beforeStop) {
        recorder->reset();
        EXPECT_TRUE(recorder->start());
        settle();
        ASSERT_TRUE(captures->microphone && captures->microphone->onBuffer);
        captures->microphone->onBuffer(constantBuffer(800, 1200));
        settle();
        beforeStop();
        recorder->stopAndTranscribe();
        EXPECT_TRUE(test::waitUntil([&] { return !recorder->phase().is(Phase::Kind::Transcribing); }));
    };

    // Settings are read at the stop, so this memo goes out with language=ja.
    record([&] { state->settings()->setMeetingLanguage(QStringLiteral("Japanese")); });
    EXPECT_EQ(recorder->phase().kind, Phase::Kind::Finished) << describe(recorder->phase());
    // Clearing the key before the stop sends the second memo by the relay.
    record([&] { state->keys()->setDeepgramKey(QString()); });
    EXPECT_EQ(recorder->phase().kind, Phase::Kind::Finished) << describe(recorder->phase());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1/listen");
    EXPECT_EQ(requests[0].queryItem("language"), "ja");
    EXPECT_EQ(requests[0].body, constantBuffer(800, 1200));
    EXPECT_EQ(requests[1].path, "/deepgram/listen");
    EXPECT_EQ(server.problems(), QStringList());

    // On the device before the state has made its engine: the memo says the model is not there yet.
    record([&] { state->settings()->setTranscriptionMode(TranscriptionMode::Whisper); });
    // On-device mode before the state has an engine fails with the no-engine message.
    EXPECT_EQ(recorder->phase(), Phase::failed(PrepRecorder::noOnDeviceEngineMessage()));
    // Once the state has made and loaded it, the memo goes to that engine and nowhere else.
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->whisperEngine() && state->onDeviceModel()->whisperEngine()->isLoaded(); }));
    ASSERT_TRUE(recognizers->lastCreated);
    recognizers->lastCreated->scriptTexts({" Said on the device "});
    record([] {});
    EXPECT_EQ(recorder->phase(), Phase::finished(QStringLiteral("Said on the device")));
    // The on-device memo sent nothing to the server, so there are still two requests.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(AppStatePrepRecorderTest, AMemoWithAStoredKeyThatCannotBeUsedIsRefusedNotSentThroughTheRelay)
{
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    // Each case stores an unusable reading for "deepgram" in the fake keyring.
    const struct {
        const char* name;
        KeyStore::ReadResult stored;
        QString shown;
    } cases[] = {
        {"a key with a control character", KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg-key\x1b[31m"))),
         QStringLiteral("Your Deepgram API key in the keyring has a line break or another control character "
                        "inside, so the memo was not sent. Enter the key again in Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it).")},
        {"a keyring that could not be read", KeyStore::ReadResult(Error{QStringLiteral("Keyring"), 1, QStringLiteral("locked")}),
         QStringLiteral("Couldn't read your Deepgram API key from the keyring (locked), so the memo was not sent. "
                        "Unlock the keyring and restart Ostrevane, or enter the key again in Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh server, captures and state per case, so request counts start at zero.
        Server server;
        auto captures = std::make_shared<test::FakeCaptureFactory>();
        test::AppStateFixture fixture;
        fixture.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"), c.stored);
        ServiceEndpoints endpoints;
        endpoints.deepgram = server.url();
        endpoints.relay = RelayConfig{server.url(), Server::relaySigningKey()};
        fixture.endpoints = endpoints;
        fixture.captures = captures;
        std::unique_ptr<AppState> state = fixture.make();
        // Waits until the keys have been read, so the first memo sees the stored result.
        ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
        const std::unique_ptr<PrepRecorder> recorder(state->prepRecorders()->make(30, nullptr));
        const auto record = [&] {
            recorder->reset();
            EXPECT_TRUE(recorder->start());
            settle();
            ASSERT_TRUE(captures->microphone && captures->microphone->onBuffer);
            captures->microphone->onBuffer(constantBuffer(800, 1200));
            settle();
            recorder->stopAndTranscribe();
            EXPECT_TRUE(test::waitUntil([&] { return !recorder->phase().is(Phase::Kind::Transcribing); }));
        };
        record();
        // The memo fails with a text naming the key's problem, and nothing is sent, not even
        // through the relay.
        EXPECT_EQ(recorder->phase(), Phase::failed(c.shown));
        EXPECT_EQ(server.requests().size(), 0);
        // A key typed since is the user's to use.
        state->keys()->setDeepgramKey(QString::fromLatin1(Server::kDeepgramKey));
        // After a key has been set, the next memo goes by the direct route.
        record();
        EXPECT_EQ(recorder->phase().kind, Phase::Kind::Finished) << describe(recorder->phase());
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].path, "/v1/listen");
    }
}

TEST_F(PrepRecorderTest, ThePeersControlCharactersReachNeitherTheSheetNorTheBrief)
{
    auto recorder = makeRecorder();
    // An error body with a window title, colours, a bell and backspaces, as the service sent it.
    server.enqueue(Reply::raw("{\"err_msg\":\"\x1b]0;owned\x07\x1b[31mBad\x1b[0m request\x07\b\b\"}", 400));
    // The error body carries escape sequences, bells and backspaces; the failure text keeps only
    // the printable words.
    Phase failed = recordAndTranscribe(*recorder, cloud());
    ASSERT_EQ(failed.kind, Phase::Kind::Failed) << describe(failed);
    EXPECT_EQ(failed, Phase::failed(QStringLiteral("Deepgram returned HTTP 400. {\"err_msg\":\"Bad request\"}")));
    recorder->reset();

    // In a transcript the same kinds of characters are removed while the newline stays.
    server.enqueue(Reply::transcript(QStringLiteral("Ask \x1b[1mabout\x1b[0m the\b budget.\nThen\x07 pricing.")));
    EXPECT_EQ(recordAndTranscribe(*recorder, cloud()),
              Phase::finished(QStringLiteral("Ask about the budget.\nThen pricing.")));
}
