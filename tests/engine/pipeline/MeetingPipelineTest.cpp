#include "engine/MeetingPipeline.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// One pipeline with scripted captures, engine and models, recording every callback in order.
struct Harness {
    explicit Harness(bool translationEnabled = false, bool withTranslationModel = true)
    {
        MeetingPipeline::Options options;
        options.translationEnabled = translationEnabled;
        options.translationLanguage = QStringLiteral("Italian");
        MeetingPipeline::Callbacks callbacks;
        callbacks.onStatus = [this](const QString& s) { events.append(QStringLiteral("status: ") + s); };
        callbacks.onError = [this](const QString& e) { events.append(QStringLiteral("error: ") + e); };
        callbacks.onUtterance = [this](const Utterance& u) { utterances.push_back(u); };
        callbacks.onTranslation = [this](const TranslatedUtterance& t) { translations.push_back(t); };
        callbacks.onCaptureState = [this](const CaptureState& s) {
            events.append(QStringLiteral("state: %1%2%3").arg(int(s.micActive)).arg(int(s.systemActive)).arg(int(s.micResolved)));
        };
        callbacks.onLevel = [this](Speaker s, int bars) { levels.fetch_add(1); lastLevel = {s, bars}; };
        pipeline = MeetingPipeline::create(engine, suggestionModel,
                                           withTranslationModel ? translationModel : nullptr, options, callbacks,
                                           captures, clock);
    }

    test::FakeSystemAudio& system(size_t i = 0) { return *captures.systemCaptures.at(i); }
    test::FakeMicrophone& mic() { return *captures.microphone; }

    ManualClock clock;
    test::FakeCaptureFactory captures;
    std::shared_ptr<test::FakeTranscriptionEngine> engine = std::make_shared<test::FakeTranscriptionEngine>();
    std::shared_ptr<test::ScriptedLanguageModel> suggestionModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<test::ScriptedLanguageModel> translationModel = std::make_shared<test::ScriptedLanguageModel>();
    std::shared_ptr<MeetingPipeline> pipeline;
    QStringList events;
    std::vector<Utterance> utterances;
    std::vector<TranslatedUtterance> translations;
    std::atomic<int> levels = 0;
    std::pair<Speaker, int> lastLevel{Speaker::Me, -1};
};

Error failure(const char* text)
{
    return Error{QStringLiteral("SystemAudioCapture"), 1, QString::fromUtf8(text)};
}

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
        h.captures.prepareSystem = [&](test::FakeSystemAudio& s) {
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
    EXPECT_GE(h.levels.load(), 2); // the first chunk of each source reports its level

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

TEST(MeetingPipeline, StopDuringStartStopsLateCapturesAndReportsNothing)
{
    Harness h;
    h.captures.prepareSystem = [](test::FakeSystemAudio& s) { s.startGate.close(); };
    h.mic().startGate.close();
    auto starting = h.pipeline->start();
    test::run(h.pipeline->stop());
    h.events.clear();
    h.mic().startGate.open();
    h.system().startGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return starting.isReady(); }));
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(h.mic().running);
    EXPECT_EQ(h.captures.systemStops, 1); // the late capture was stopped (and released)
}

TEST(MeetingPipeline, MeetingAudioLossReconnectsOnceAndNotAfterStop)
{
    Harness h;
    test::run(h.pipeline->start());
    h.events.clear();
    h.system().onStopped();
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 4; }));
    EXPECT_EQ(h.events, (QStringList{"state: 101", "error: Meeting audio capture stopped (output device changed or sound "
                                                   "server restarted). Reconnecting…",
                                     "state: 111", "status: Meeting audio reconnected"}));
    EXPECT_EQ(h.captures.systemStops, 1);
    ASSERT_EQ(h.captures.systemCaptures.size(), 2u);

    // A failed reconnection reports its own failure and is not retried.
    h.events.clear();
    h.captures.prepareSystem = [](test::FakeSystemAudio& s) { s.startResult = failure("gone"); };
    auto secondLoss = h.system(1).onStopped; // kept: that capture is released once it is lost
    secondLoss();
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 4; }));
    EXPECT_EQ(h.events.mid(2), (QStringList{"error: System audio: gone", "state: 101"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.captures.systemCaptures.size(), 3u);

    test::run(h.pipeline->stop());
    h.events.clear();
    secondLoss();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty());
}

TEST(MeetingPipeline, StopDuringReconnectionStopsTheNewCaptureAndReportsNothing)
{
    Harness h;
    test::run(h.pipeline->start());
    h.captures.prepareSystem = [](test::FakeSystemAudio& s) { s.startGate.close(); };
    h.system(0).onStopped();
    ASSERT_TRUE(test::waitUntil([&] { return h.captures.systemCaptures.size() == 2; }));
    test::run(h.pipeline->stop());
    h.events.clear();
    const int stopsBefore = h.captures.systemStops;
    h.system(1).startGate.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.events.isEmpty()) << h.events.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(h.captures.systemStops, stopsBefore + 1);
}

TEST(MeetingPipeline, MicrophoneDeviceChangeReportsStateAndTheDropText)
{
    Harness h;
    test::run(h.pipeline->start());
    h.events.clear();
    h.mic().onStateChange(false);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 2; }));
    EXPECT_EQ(h.events[0], QStringLiteral("state: 011"));
    EXPECT_TRUE(h.events[1].startsWith(QStringLiteral("error: Microphone dropped (audio device changed).")));
    h.mic().onStateChange(true);
    ASSERT_TRUE(test::waitUntil([&] { return h.events.size() >= 3; }));
    EXPECT_EQ(h.events[2], QStringLiteral("state: 111"));
    test::run(h.pipeline->stop());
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
