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

    ~NetworkSession()
    {
        pipeline.reset();
        engine.reset();
    }

    // 0.1 s of speech on each side every 0.1 s of session time.
    void play(Milliseconds duration)
    {
        const QByteArray speech(3200, char(20));
        for (Milliseconds played{0}; played < duration; played += 100ms) {
            captures->microphone->onBuffer(speech);
            captures->systemCaptures.back()->onBuffer(speech);
            clock.advance(100ms);
            QElapsedTimer spin;
            spin.start();
            while (spin.elapsed() < 2)
                QCoreApplication::processEvents();
        }
    }

    Milliseconds now() const { return std::chrono::duration_cast<Milliseconds>(clock.steadyNow() - SteadyTime{}); }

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
};

} // namespace

TEST(PipelineOnAStalledNetwork, TheStatusSaysWhileAudioIsNotCarriedAndNamesTheRightCause)
{
    NetworkSession s;
    s.play(3s);
    ASSERT_EQ(s.statuses.back().status, kBothHeard);
    ASSERT_EQ(s.server.connectionCount(), 2);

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
    bool stopped = false;
    auto stopTask = [&]() -> QCoro::Task<> {
        co_await s.pipeline->stop();
        stopped = true;
    };
    auto stopping = stopTask();
    for (int i = 0; i < 100 && !stopped; ++i) {
        s.clock.advance(100ms);
        test::waitUntil([&] { return stopped; }, 5ms);
    }
    ASSERT_TRUE(stopped);
    // Nothing the streams held reaches the service: the stop does not count it down as if it did.
    for (const auto& entry : s.statuses)
        EXPECT_FALSE(entry.status.contains(QStringLiteral("left to transcribe"))) << entry.status.toStdString();
}
