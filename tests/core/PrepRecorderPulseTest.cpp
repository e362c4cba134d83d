/*
 * Records a real spoken fixture through the microphone of a test sound server, on the real clock,
 * and has it transcribed by a fake speech server. This happens once over the direct route with a
 * key and once over the relay without one. Each round checks that the level moved and that the
 * upload is the held recording, as 16 kHz mono 16-bit samples of the right length. It also checks
 * that the transcript merges into a context. The test is skipped where that sound server is not
 * running.
 */
#include "core/MemoContext.h"
#include "core/PrepRecorder.h"

#include "tests/support/AudioFixtures.h"
#include "tests/support/FakePrerecordedSpeechServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakePrerecordedSpeechServer;
using Phase = PrepRecorderPhase;

namespace {

std::vector<qint16> samplesOf(const QByteArray& pcm)
{
    // Half the byte count, rounded down, so an odd trailing byte is left out. Samples are read in
    // the host byte order.
    std::vector<qint16> samples(static_cast<std::size_t>(pcm.size() / 2));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

} // namespace

TEST(PrepRecorderPulseTest, ASpokenBriefIsRecordedSentAsCanonicalPcmOverBothRoutesAndLandsInTheContext)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    // The fixture is at 48 kHz, one channel. The body is measured at 16 kHz below, so its length
    // matches only if the recording holds 16 kHz samples.
    const auto& speech = test::speechFixture(48000, 1);

    Server server;
    // Padded with a space and a newline; the finished phase holds it trimmed.
    server.defaultTranscript = QStringLiteral(" Budget review with Dana; ask about hiring.\n");
    ServiceEndpoints endpoints;
    // Both routes point at the same fake server; the key decides which one a memo takes.
    endpoints.deepgram = server.url();
    endpoints.relay = RelayConfig{server.url(), Server::relaySigningKey()};
    PrepRecorderServices services;
    services.endpoints = endpoints;
    // The key starts empty and is set per round just before the stop, because the recorder reads
    // these settings through the lambda when it stops.
    PrepTranscriptionSettings settings{TranscriptionMode::Deepgram, QStringLiteral("English"), nullptr, QString(),
                                       std::nullopt};
    // The real microphone of the sound server, the real clock.
    PrepRecorder recorder(90, [&settings] { return settings; }, services);

    // One row per route: the direct route with the server's key replaces the context, and the
    // relay with an empty key appends to it.
    struct Memo {
        const char* route;
        QString key;
        const char* path;
        UseTranscriptMode mode;
        QString expectedContext;
    };
    const QString context = QStringLiteral("Quarterly planning.\n\n");
    const Memo memos[] = {
        {"direct", QString::fromLatin1(Server::kDeepgramKey), "/v1/listen", UseTranscriptMode::Replace,
         QStringLiteral("Budget review with Dana; ask about hiring.")},
        {"relay", QString(), "/deepgram/listen", UseTranscriptMode::Append,
         QStringLiteral("Quarterly planning.\n\nBudget review with Dana; ask about hiring.")},
    };
    for (const Memo& memo : memos) {
        SCOPED_TRACE(memo.route);
        // Back to idle before each round.
        recorder.reset();
        QSignalSpy levels(&recorder, &PrepRecorder::levelChanged);
        ASSERT_TRUE(recorder.start());
        // Timing starts at the first buffer, since audio before it never reaches the recording.
        ASSERT_TRUE(test::waitUntil([&] { return !recorder.recording().isEmpty(); }, 30s))
            << "no buffer from the microphone";
        QElapsedTimer sinceFirstBuffer;
        sinceFirstBuffer.start();

        auto player = test::playInto(QStringLiteral("mic"), speech.path);
        ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
        // Let what was played pass through the server's buffers.
        const qsizetype playedAt = recorder.recording().size();
        // 32,000 bytes is one second of 16 kHz 16-bit mono (16,000 samples × 2 bytes), so this
        // waits a further second after playback ends.
        ASSERT_TRUE(test::waitUntil([&] { return recorder.recording().size() >= playedAt + 32000; }, 30s));
        EXPECT_GE(recorder.elapsedSeconds(), 1);

        settings.deepgramKey = memo.key;
        recorder.stopAndTranscribe();
        // Read after the stop, so it is exactly what the upload must carry.
        const QByteArray held = recorder.recording(); // what the stop took
        const qint64 recordedMs = sinceFirstBuffer.elapsed();
        ASSERT_TRUE(test::waitUntil([&] { return !recorder.phase().is(Phase::Kind::Transcribing); }, 30s));
        ASSERT_EQ(recorder.phase(), Phase::finished(QStringLiteral("Budget review with Dana; ask about hiring.")));

        // The level moved with the voice.
        float loudest = 0;
        for (const auto& emitted : levels)
            loudest = std::max(loudest, emitted.at(0).toFloat());
        EXPECT_GT(loudest, 0.1f);

        ASSERT_EQ(server.problems(), QStringList());
        const Server::Request request = server.requests().constLast();
        EXPECT_EQ(request.path, memo.path);
        // The setting "English" goes out as language=en on both routes.
        EXPECT_EQ(request.queryItem("language"), "en");
        // The body is the recording, unchanged: 16 kHz mono 16-bit samples, as long as the recording
        // took (less what came before the first buffer), with the spoken brief at its real length.
        EXPECT_EQ(request.body, held);
        EXPECT_EQ(request.body.size() % 2, 0);
        // Bytes divided by 32,000 give seconds, which must be within 0.6 s of the time measured
        // since the first buffer.
        const double bodySeconds = static_cast<double>(request.body.size()) / 32000.0;
        EXPECT_NEAR(bodySeconds, static_cast<double>(recordedMs) / 1000.0, 0.6);
        const auto span = test::activeSpan(samplesOf(request.body));
        ASSERT_TRUE(span);
        // The span's second value must be within 0.25 s of the fixture's activeSeconds.
        EXPECT_NEAR(span->second, speech.activeSeconds, 0.25);

        // Once reviewed, the transcript goes into the meeting context.
        EXPECT_EQ(contextWithMemo(context, recorder.phase().text, memo.mode), memo.expectedContext);
    }

    // The memo is over: the recorder holds no stream on the server.
    EXPECT_TRUE(test::waitUntil([] { return test::recordStreamCount() == 0; }, 10s));
}
