/*
 * Exercises SystemAudioCapture against a test PulseAudio server: capturing what the playback
 * device plays, refusing without permission, reporting the loss of its output, a stop that races a
 * start, and an unreachable server. The fixture hands the capture a buffer callback that feeds a
 * ChunkCollector, and it counts onStopped calls. Each test can therefore check both what was
 * delivered and how many times the capture ended on its own. Several tests also read the server's
 * record-stream count to show that a capture leaves no stream open once it is over.
 */
#include "engine/audio/SystemAudioCapture.h"

#include "platform/FakeCapturePermissions.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class SystemAudioCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping instead of failing lets a run without the test services report these tests as
        // skipped rather than broken.
        if (!test::pulseAvailable())
            GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    }

    // The lambda captures the fixture, so chunks land in the collector only while the fixture is
    // alive, which covers each test body.
    SystemAudioCapture::BufferCallback collect()
    {
        return [this](const QByteArray& chunk) { collector.add(chunk); };
    }
    void watch(SystemAudioCapture& capture)
    {
        // The optional error is ignored and only the count matters: it must stay 0 after a stop
        // the test asked for and reach exactly 1 after a loss.
        capture.onStopped = [this](std::optional<Error>) { ++stops; };
    }

    test::ChunkCollector collector;
    int stops = 0;
};

TEST_F(SystemAudioCaptureTest, DeliversWhatThePlaybackDevicePlaysAsCanonicalChunksAndSilenceAsLevelZero)
{
    const auto& speech = test::speechFixture(48000, 2);
    SystemAudioCapture capture;
    watch(capture);
    const Result<void> started = test::run(capture.start(collect()));
    ASSERT_TRUE(started.ok()) << started.error().description.toStdString();

    // With nothing playing yet, each chunk must consist only of zero bytes and each reported level
    // must be 0, so silence is delivered rather than skipped.
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= 1.0; }, 30s));
    for (const QByteArray& chunk : collector.chunks())
        ASSERT_EQ(chunk.count('\0'), chunk.size());
    ASSERT_FALSE(collector.levels().empty());
    for (int level : collector.levels())
        EXPECT_EQ(level, 0);

    // mark() separates the silence already collected from what follows, so samplesSinceMark() and
    // levelsSinceMark() see only the playback.
    collector.mark();
    auto player = test::playInto(QStringLiteral("speakers"), speech.path);
    ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
    const double playedAt = collector.capturedSeconds();
    // The capture is given 0.8 s of audio beyond the player's exit, so the end of the fixture has
    // been collected before anything is measured.
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= playedAt + 0.8; }, 30s));

    const auto samples = collector.samplesSinceMark();
    const auto span = test::activeSpan(samples);
    ASSERT_TRUE(span);
    // The active span found in the capture must match the fixture's speech length within 0.25 s,
    // and an RMS above 0.01 and a level of 2 or more show that real signal came through.
    EXPECT_NEAR(span->second, speech.activeSeconds, 0.25);
    EXPECT_GT(test::rmsOf(samples), 0.01);
    const auto levels = collector.levelsSinceMark();
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](int level) { return level >= 2; }));

    // Once stop() has returned the server holds no stream of ours and nothing more arrives.
    test::run(capture.stop());
    const std::size_t chunksAtStop = collector.chunkCount();
    EXPECT_EQ(test::recordStreamCount(), 0);
    // The predicate never holds, so this only lets 300 ms pass in which a late chunk or a stray
    // onStopped could arrive.
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(collector.chunkCount(), chunksAtStop);
    // A stop the caller asked for does not count as an ending reported through onStopped.
    EXPECT_EQ(stops, 0);
}

TEST_F(SystemAudioCaptureTest, WithoutPermissionItAsksAndFails)
{
    // With system-audio permission refused, start must ask exactly once, fail with
    // permissionError() (domain "SystemAudioCapture", code 100) and open no record stream.
    FakeCapturePermissions permissions;
    permissions.systemAudio = false;
    SystemAudioCapture capture(permissions);
    const Result<void> started = test::run(capture.start(collect()));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().domain, QStringLiteral("SystemAudioCapture"));
    EXPECT_EQ(started.error().code, 100);
    EXPECT_EQ(started.error(), SystemAudioCapture::permissionError());
    EXPECT_EQ(permissions.systemAudioRequests, 1);
    EXPECT_EQ(test::recordStreamCount(), 0);
}

struct LossCase {
    const char* name;
    // Takes away the capture's output in one of two ways, given the null sink that the test
    // created.
    void (*cause)(test::ScopedNullSink& output);
};

class SystemAudioLoss : public SystemAudioCaptureTest, public testing::WithParamInterface<LossCase> {};

TEST_P(SystemAudioLoss, IsReportedOnceAndEndsTheRecording)
{
    test::DefaultDevicesRestorer restore;
    // A private 48 kHz stereo null sink, made the default, is the device that either cause then
    // removes.
    test::ScopedNullSink output(QStringLiteral("ostrevane_headphones"), 48000, 2);
    test::setDefaultSink(QStringLiteral("ostrevane_headphones"));
    SystemAudioCapture capture;
    watch(capture);
    ASSERT_TRUE(test::run(capture.start(collect())).ok());
    ASSERT_TRUE(test::waitUntil([&] { return collector.chunkCount() > 0; }, 30s));

    // After the loss, onStopped must fire exactly once and no chunk may arrive in the next 500 ms.
    // The record stream must also be gone.
    GetParam().cause(output);
    ASSERT_TRUE(test::waitUntil([&] { return stops > 0; }, 30s));
    const std::size_t chunksAtLoss = collector.chunkCount();
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(collector.chunkCount(), chunksAtLoss);
    EXPECT_EQ(test::recordStreamCount(), 0);
    // The later stop() must not raise the onStopped count a second time.
    test::run(capture.stop()); // after the loss, stopping still works and reports nothing
    EXPECT_EQ(stops, 1);
}

// Runs the loss test twice: once with the sink unloaded and once with the default moved to
// "speakers". Each instance is named after LossCase::name.
INSTANTIATE_TEST_SUITE_P(
    Causes, SystemAudioLoss,
    testing::Values(LossCase{"OutputRemoved", [](test::ScopedNullSink& output) { output.unload(); }},
                    LossCase{"AnotherOutputBecameTheDefault",
                             [](test::ScopedNullSink&) { test::setDefaultSink(QStringLiteral("speakers")); }}),
    [](const testing::TestParamInfo<LossCase>& param) { return std::string(param.param.name); });

TEST_F(SystemAudioCaptureTest, AStopWhileStartingWinsAndNothingIsReported)
{
    SystemAudioCapture capture;
    watch(capture);
    // The start task is held without being awaited while stop() runs to completion. Start must
    // then fail with StoppedWhileStarting, deliver no chunk and not call onStopped.
    auto starting = capture.start(collect());
    test::run(capture.stop());
    const Result<void> started = test::run(std::move(starting));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().domain, QStringLiteral("SystemAudioCapture"));
    EXPECT_EQ(started.error().code, SystemAudioCapture::StoppedWhileStarting);
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(collector.chunkCount(), 0u);
    EXPECT_EQ(stops, 0);
    // The stream may close some time after the task returns, so this polls for up to 10 s instead
    // of checking once.
    EXPECT_TRUE(test::waitUntil([] { return test::recordStreamCount() == 0; }, 10s));
}

TEST_F(SystemAudioCaptureTest, WithoutASoundServerTheServersErrorIsReturned)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    // Points the client at a socket path that does not exist, so connecting fails.
    qputenv("PULSE_SERVER", "unix:/nonexistent/ostrevane/native");
    SystemAudioCapture capture;
    const Result<void> started = test::run(capture.start(collect()));
    // The variable is restored before any ASSERT. A failing ASSERT returns from the test and would
    // otherwise leave the bad address in place for later tests.
    qputenv("PULSE_SERVER", server);
    ASSERT_FALSE(started.ok());
    // This error comes from the sound server client, domain "PulseAudio", and its description must
    // not be empty.
    EXPECT_EQ(started.error().domain, QStringLiteral("PulseAudio"));
    EXPECT_FALSE(started.error().description.isEmpty());
}

} // namespace
