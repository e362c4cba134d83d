#include "engine/MeetingPipeline.h"
#include "engine/transcription/DeepgramEngine.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechServer.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using test::FakeSpeechServer;

namespace {

const QString kBothHeard = QStringLiteral("Listening (mic + system audio)");

// A live session with the real cloud engine against the fake speech service on 127.0.0.1, its timers
// on a manual clock: speech is played into both captures chunk by chunk, the network doing its work
// between the chunks, and every status line is kept with the session time it was shown at.
struct NetworkSession {
    NetworkSession()
    {
        ServiceEndpoints endpoints;
        endpoints.deepgram = server.baseUrl();
        DeepgramEngine::Callbacks engineCallbacks;
        engineCallbacks.onLinkChanged = [this](Speaker speaker, const std::optional<QString>& trouble) {
            if (pipeline)
                pipeline->setTranscriptionTrouble(speaker, trouble);
        };
        engineCallbacks.onError = [this](const Error& error) { errors << error.description; };
        engineCallbacks.onErrorEnded = [this](const Error& error) { endedErrors << error.description; };
        engine = std::make_shared<DeepgramEngine>(ProxyRoute::directKey(QStringLiteral("test-key")),
                                                  QStringLiteral("en"), endpoints, engineCallbacks, clock);
        MeetingPipeline::Callbacks callbacks;
        callbacks.onStatus = [this](const QString& status) {
            statuses.push_back({std::chrono::duration_cast<Milliseconds>(clock.steadyNow() - SteadyTime{}), status});
        };
        pipeline = MeetingPipeline::create(engine, std::make_shared<test::ScriptedLanguageModel>(), nullptr, {},
                                           callbacks, captures, clock);
        test::run(pipeline->start());
    }

    // A session is stopped before it goes, as the program stops every session: a pipeline never stopped keeps
    // its feed tasks, and through them the engine, its sockets and its hold on this clock, after the test.
    ~NetworkSession()
    {
        if (!stopped)
            stop();
        pipeline.reset();
        engine.reset();
    }

    // Stops the session, the clock running on while the stop waits for the network.
    void stop()
    {
        auto stopTask = [this]() -> QCoro::Task<> {
            co_await pipeline->stop();
            stopped = true;
        };
        auto stopping = stopTask();
        for (int i = 0; i < 600 && !stopped; ++i) {
            clock.advance(100ms);
            test::waitUntil([&] { return stopped; }, 5ms);
        }
        EXPECT_TRUE(stopped) << "the stop did not end within a minute of session time";
    }

    // 0.1 s of speech on each side every 0.1 s of session time; `onTick`, if set, runs after each.
    void play(Milliseconds duration)
    {
        const QByteArray speech(3200, char(20));
        for (Milliseconds played{0}; played < duration; played += 100ms) {
            captures->microphone->onBuffer(speech);
            captures->systemCaptures.back()->onBuffer(speech);
            clock.advance(100ms);
            if (onTick)
                onTick();
            QElapsedTimer spin;
            spin.start();
            while (spin.elapsed() < 2)
                QCoreApplication::processEvents();
        }
    }

    Milliseconds now() const { return std::chrono::duration_cast<Milliseconds>(clock.steadyNow() - SteadyTime{}); }

    // How long, from the start until now, the status read `status`.
    Milliseconds timeShown(const QString& status) const
    {
        Milliseconds shown{0};
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            if (statuses[i].status == status)
                shown += (i + 1 < statuses.size() ? statuses[i + 1].at : now()) - statuses[i].at;
        }
        return shown;
    }

    // When the status first read something other than all well after the start; nothing if it never did.
    std::optional<Milliseconds> firstTrouble() const
    {
        for (const auto& [at, status] : statuses) {
            if (status != PipelineStatus::starting() && status != kBothHeard)
                return at;
        }
        return std::nullopt;
    }

    QString timeline() const
    {
        QStringList lines;
        for (const auto& [at, status] : statuses)
            lines << QStringLiteral("%1 s: %2").arg(double(at.count()) / 1000.0, 0, 'f', 1).arg(status);
        return lines.join(QLatin1Char('\n'));
    }

    struct Shown {
        Milliseconds at;
        QString status;
    };

    ManualClock clock;
    FakeSpeechServer server;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<DeepgramEngine> engine;
    std::shared_ptr<MeetingPipeline> pipeline;
    std::vector<Shown> statuses;
    std::function<void()> onTick;
    QStringList errors;      // the engine's reports of trouble
    QStringList endedErrors; // reports whose trouble the engine said was over
    bool stopped = false;
};

} // namespace

TEST(PipelineOnAHealthyNetwork, ASessionSilentForItsFirstTwentySecondsReadsAsListeningThroughout)
{
    // As when Start is pressed before the call begins: the service takes the audio and has no words for it.
    NetworkSession s;
    s.play(20s);
    ASSERT_EQ(s.server.connectionCount(), 2);
    EXPECT_GT(s.server.connection(0).audioBytes(), 0);
    EXPECT_GT(s.server.connection(1).audioBytes(), 0);
    s.server.sendResult(0, QStringLiteral("Hello"), true, true);
    s.server.sendResult(1, QStringLiteral("Hi there"), true, true);
    s.play(5s);
    SCOPED_TRACE(s.timeline().toStdString());
    std::vector<QString> shown;
    for (const auto& entry : s.statuses)
        shown.push_back(entry.status);
    EXPECT_EQ(shown, (std::vector<QString>{PipelineStatus::starting(), kBothHeard}));
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join(u'|').toStdString();
    EXPECT_TRUE(s.server.rejections().isEmpty());
}

TEST(PipelineOnAStalledNetwork, TheStatusSaysWhileAudioIsNotCarriedAndNamesTheRightCause)
{
    NetworkSession s;
    s.play(3s);
    ASSERT_EQ(s.server.connectionCount(), 2);
    ASSERT_EQ(s.statuses.back().status, kBothHeard);
    s.server.sendResult(0, QStringLiteral("Hello"), false);
    s.server.sendResult(1, QStringLiteral("Hi"), false);
    s.play(1s);
    ASSERT_EQ(s.statuses.back().status, kBothHeard);

    // The service stops reading, and so does every stream opened to it later: handshakes succeed,
    // audio goes nowhere, streams are given up and reopened again and again.
    const Milliseconds stalledAt = s.now();
    s.server.setReadNothing(true);
    s.server.stopReading(0);
    s.server.stopReading(1);
    s.play(90s);
    ASSERT_GE(s.server.connectionCount(), 4) << "no stream was given up and reopened";
    SCOPED_TRACE(s.timeline().toStdString());

    // Once the network's buffers are full, it takes seconds to say so, not the time to give a stream
    // up, and it is never again said that both sides are heard, reconnections included.
    const Milliseconds noticedBy = stalledAt + 12s;
    QString shownThen;
    for (const auto& [at, status] : s.statuses) {
        if (at <= noticedBy)
            shownThen = status;
        else
            EXPECT_NE(status, kBothHeard) << "at " << at.count() << " ms";
        EXPECT_FALSE(status.startsWith(QStringLiteral("Transcription is falling behind"))) << status.toStdString();
    }
    EXPECT_NE(shownThen, kBothHeard);

    // The network recovers: once audio goes out again, both sides are heard.
    s.server.setReadNothing(false);
    for (int socket = 0; socket < s.server.connectionCount(); ++socket)
        s.server.resumeReading(socket);
    s.play(DeepgramEngine::kCarryProbation + 5s);
    EXPECT_EQ(s.statuses.back().status, kBothHeard);
}

TEST(PipelineOnAStalledNetwork, AStopDoesNotCountAudioThatWillBeDroppedAsLeftToTranscribe)
{
    NetworkSession s;
    s.play(2s);
    s.server.setReadNothing(true);
    s.server.stopReading(0);
    s.server.stopReading(1);
    s.play(20s); // both streams hold a backlog that no socket takes
    SCOPED_TRACE(s.timeline().toStdString());
    ASSERT_TRUE(s.pipeline->hasTranscriptionTrouble(Speaker::Me));
    ASSERT_TRUE(s.pipeline->hasTranscriptionTrouble(Speaker::Them));

    s.statuses.clear();
    s.stop();
    ASSERT_TRUE(s.stopped);
    // Nothing the streams held reaches the service: the stop does not count it down as if it did.
    for (const auto& entry : s.statuses)
        EXPECT_FALSE(entry.status.contains(QStringLiteral("left to transcribe"))) << entry.status.toStdString();
}

TEST(PipelineOnAStalledNetwork, AServiceThatReadsNothingFromTheStartIsNamedWithinSeconds)
{
    for (const bool emptyResults : {false, true}) {
        SCOPED_TRACE(emptyResults ? "sending empty results" : "saying nothing");
        NetworkSession s;
        // From the first stream on, the service takes no audio; it may still send an empty interim result on
        // every open stream every 2 s, through every reconnection.
        s.server.setReadNothing(true);
        s.onTick = [&s, emptyResults] {
            if (!emptyResults || s.now() % 2000ms != 0ms)
                return;
            for (int socket = 0; socket < s.server.connectionCount(); ++socket) {
                if (s.server.connection(socket).open)
                    s.server.sendResult(socket, QString(), false);
            }
        };
        s.play(90s);
        SCOPED_TRACE(s.timeline().toStdString());
        ASSERT_GE(s.server.connectionCount(), 4) << "no stream was given up and reopened";
        // Nor does the report of the trouble end while it lasts.
        EXPECT_FALSE(s.errors.empty());
        EXPECT_TRUE(s.endedErrors.empty()) << s.endedErrors.join(u'|').toStdString();

        // The first streams are not called trouble until there is some: the send queue shows the stall as soon
        // as it shows one that begins after the first words (above), and from then on both sides are never
        // again said to be heard, reconnections included.
        const std::optional<Milliseconds> named = s.firstTrouble();
        ASSERT_TRUE(named);
        EXPECT_LE(*named, 12s);
        for (const auto& [at, status] : s.statuses) {
            if (at > *named) {
                EXPECT_NE(status, kBothHeard) << "at " << at.count() << " ms";
            }
        }
        EXPECT_EQ(s.timeShown(kBothHeard), *named);
        EXPECT_TRUE(s.statuses.back().status.startsWith(QStringLiteral("Not transcribing")) ||
                    s.statuses.back().status.startsWith(QStringLiteral("The network is stalled")))
            << s.statuses.back().status.toStdString();
    }
}
