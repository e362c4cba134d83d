/*
 * Drives microphone capture against the test PulseAudio server; each test is skipped when that
 * server is absent. Running the task from start through test::run tells whether recording began.
 * Chunks then reach the buffer callback and each later restart reports success or failure through
 * the state callback, while lastFailure gives the latest reason. Permissions and the converter
 * factory can be injected, so tests can force refusals. Devices are switched or unloaded, and the
 * sound server is stopped or restarted, to check restarts, failures and stop behaviour.
 */
#include "engine/audio/MicrophoneCapture.h"

#include "platform/FakeCapturePermissions.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class MicrophoneCaptureTest : public testing::Test {
protected:
    // GTEST_SKIP inside SetUp skips the test body too.
    void SetUp() override
    {
        if (!test::pulseAvailable())
            GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    }

    // Both callbacks capture this fixture, so a capture must be stopped before the fixture's
    // collector and states vector go away.
    MicrophoneCapture::BufferCallback collect() { return [this](const QByteArray& chunk) { collector.add(chunk); }; }
    MicrophoneCapture::StateCallback recordStates()
    {
        return [this](bool ok) { states.push_back(ok); };
    }

    test::ChunkCollector collector;
    // One entry per state-callback call, in order. The initial start does not report here, as the
    // first test's empty states show.
    std::vector<bool> states;
};

TEST_F(MicrophoneCaptureTest, DeliversSpeechFromTheDefaultInputAsCanonicalChunksAndSilenceAsLevelZero)
{
    const auto& speech = test::speechFixture(48000, 1);
    MicrophoneCapture capture;
    ASSERT_TRUE(test::run(capture.start(collect(), recordStates())));
    EXPECT_EQ(capture.lastFailure(), std::nullopt);
    // The server is asked for its echo canceller (it has none here, and recording goes on without).
    EXPECT_TRUE(test::runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")})
                    .contains("filter.want = \"echo-cancel\""));

    // Nothing plays yet: a second of exact silence, metered as 0.
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= 1.0; }, 30s));
    const auto silent = collector.chunks();
    for (const QByteArray& chunk : silent)
        ASSERT_EQ(chunk.count('\0'), chunk.size());
    ASSERT_FALSE(collector.levels().empty());
    for (int level : collector.levels())
        EXPECT_EQ(level, 0);

    collector.mark();
    auto player = test::playInto(QStringLiteral("mic"), speech.path);
    ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
    const double playedAt = collector.capturedSeconds();
    // Waits for 0.8 s more of captured audio after playback ends, so the speech's tail has been
    // captured.
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= playedAt + 0.8; }, 30s));
    capture.stop();
    const std::size_t chunksAtStop = collector.chunkCount();

    // Buffers of 4,096 frames at 48 kHz: a third of that in canonical samples on average (the
    // resampler releases its output in blocks of its own), never more than one buffer's worth plus
    // what the filter held back.
    const auto chunks = collector.chunks();
    // The bound is 4096/3 + 1024 = 2389 samples per chunk.
    for (const QByteArray& chunk : chunks)
        EXPECT_LE(chunk.size() / 2, 4096 / 3 + 1024);
    // Mean samples per chunk is captured seconds × 16000 over the chunk count, expected near 1365
    // within 5 % (about ±68).
    const double meanSamples = collector.capturedSeconds() * 16000 / static_cast<double>(chunks.size());
    EXPECT_NEAR(meanSamples, 4096.0 / 3, 4096.0 / 3 * 0.05);
    const auto samples = collector.samplesSinceMark();
    const auto span = test::activeSpan(samples);
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->second, speech.activeSeconds, 0.25);
    EXPECT_GT(test::rmsOf(samples), 0.01);
    const auto levels = collector.levelsSinceMark();
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](int level) { return level >= 2; }));

    // Stopped means stopped: nothing more arrives and the server has no stream of ours.
    test::waitUntil([] { return false; }, 300ms);
    // The 300 ms wait above gives late chunks a chance to arrive; the count must be unchanged.
    EXPECT_EQ(collector.chunkCount(), chunksAtStop);
    EXPECT_TRUE(test::waitUntil([] { return test::recordStreamCount() == 0; }, 10s));
    capture.stop(); // a second stop does nothing
    // Nothing restarted, so the state callback was never called.
    EXPECT_TRUE(states.empty());
}

struct PermissionCase {
    const char* name;
    CapturePermission status;
    bool grantOnRequest;
    bool started;
    // Here status is the permission before start, grantOnRequest is the answer a prompt gets, and
    // started and requests are the expected outcome and prompt count.
    int requests;
};

class MicrophonePermissions : public MicrophoneCaptureTest, public testing::WithParamInterface<PermissionCase> {};

TEST_P(MicrophonePermissions, DecideWhetherTheMicrophoneStarts)
{
    const PermissionCase& c = GetParam();
    FakeCapturePermissions permissions;
    permissions.microphone = c.status;
    permissions.grantOnRequest = c.grantOnRequest;
    MicrophoneCapture capture(permissions);
    EXPECT_EQ(test::run(capture.start(collect(), recordStates())), c.started);
    EXPECT_EQ(permissions.microphoneRequests, c.requests);
    EXPECT_EQ(capture.lastFailure(), c.started ? std::nullopt : std::optional(MicFailure::PermissionDenied));
    if (c.started) {
        EXPECT_TRUE(test::waitUntil([&] { return collector.chunkCount() > 0; }, 30s));
    }
    capture.stop();
}

// Denied and Restricted fail without prompting, even though a prompt would grant; NotDetermined
// prompts exactly once and the answer decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophonePermissions,
    testing::Values(PermissionCase{"Denied", CapturePermission::Denied, true, false, 0},
                    PermissionCase{"Restricted", CapturePermission::Restricted, true, false, 0},
                    PermissionCase{"RefusedAtThePrompt", CapturePermission::NotDetermined, false, false, 1},
                    PermissionCase{"GrantedAtThePrompt", CapturePermission::NotDetermined, true, true, 1}),
    [](const testing::TestParamInfo<PermissionCase>& param) { return std::string(param.param.name); });

TEST_F(MicrophoneCaptureTest, AnInputWithoutAConverterIsAFailedStartNotASilentOne)
{
    // A factory that returns null for every format must turn into a failed start, with
    // EngineFailed and no record stream left on the server.
    MicrophoneCapture capture(CapturePermissions::system(), [](const AudioFormat&) { return nullptr; });
    EXPECT_FALSE(test::run(capture.start(collect(), recordStates())));
    EXPECT_EQ(capture.lastFailure(), MicFailure::EngineFailed);
    EXPECT_EQ(test::recordStreamCount(), 0);
    capture.stop();
}

TEST_F(MicrophoneCaptureTest, AStopWhileStartingWinsAndNothingIsReported)
{
    MicrophoneCapture capture;
    // Stop is called before the start task is run, so the start must report false, and no chunks
    // or states may follow.
    auto starting = capture.start(collect(), recordStates());
    capture.stop();
    EXPECT_FALSE(test::run(std::move(starting)));
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(collector.chunkCount(), 0u);
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(test::waitUntil([] { return test::recordStreamCount() == 0; }, 10s));
}

TEST_F(MicrophoneCaptureTest, FollowsTheDefaultInputAndReportsEachRestart)
{
    test::DefaultDevicesRestorer restore;
    const auto& speech = test::speechFixture(48000, 1);
    // An input of a layout this capture is made to refuse, to see a restart fail and a later one recover.
    test::ScopedMicrophone odd(QStringLiteral("ostrevane_odd_mic"), 48000, 3);
    // Refuses only 3-channel formats, so switching to the odd input makes the restart fail, while
    // the other inputs convert normally.
    MicrophoneCapture capture(CapturePermissions::system(), [](const AudioFormat& format) {
        return format.channels == 3 ? nullptr : CanonicalConverter::create(format);
    });
    ASSERT_TRUE(test::run(capture.start(collect(), recordStates())));

    test::setDefaultSource(odd.source());
    ASSERT_TRUE(test::waitUntil([&] { return states.size() == 1; }, 30s));
    EXPECT_FALSE(states[0]);
    EXPECT_EQ(capture.lastFailure(), MicFailure::EngineFailed);

    // The output's monitor is no microphone, whatever the server calls its default input.
    test::setDefaultSource(QStringLiteral("speakers.monitor"));
    // The monitor as default source makes the second restart fail with NoInputDevice.
    ASSERT_TRUE(test::waitUntil([&] { return states.size() == 2; }, 30s));
    EXPECT_FALSE(states[1]);
    EXPECT_EQ(capture.lastFailure(), MicFailure::NoInputDevice);

    test::setDefaultSource(QStringLiteral("microphone"));
    ASSERT_TRUE(test::waitUntil([&] { return states.size() == 3; }, 30s));
    EXPECT_TRUE(states[2]);

    // Audio flows again from the restored input.
    collector.mark();
    auto player = test::playInto(QStringLiteral("mic"), speech.path);
    ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
    const double playedAt = collector.capturedSeconds();
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= playedAt + 0.5; }, 30s));
    const auto span = test::activeSpan(collector.samplesSinceMark());
    ASSERT_TRUE(span);
    EXPECT_NEAR(span->second, speech.activeSeconds, 0.25);
    capture.stop();
    // Exactly three restarts were reported, one per default-source change.
    EXPECT_EQ(states.size(), 3u);
}

TEST_F(MicrophoneCaptureTest, LosingTheInputInUseRestartsOnWhateverIsLeftWithoutCrashing)
{
    test::DefaultDevicesRestorer restore;
    test::ScopedMicrophone headset(QStringLiteral("ostrevane_headset"), 44100, 2);
    test::setDefaultSource(headset.source());
    MicrophoneCapture capture;
    ASSERT_TRUE(test::run(capture.start(collect(), recordStates())));
    ASSERT_TRUE(test::waitUntil([&] { return collector.chunkCount() > 0; }, 30s));

    // Unloading the input in use forces a restart, which must succeed and keep chunks flowing
    // (more than two new ones).
    headset.unload();
    ASSERT_TRUE(test::waitUntil([&] { return !states.empty(); }, 30s));
    EXPECT_TRUE(states.back());
    const std::size_t before = collector.chunkCount();
    EXPECT_TRUE(test::waitUntil([&] { return collector.chunkCount() > before + 2; }, 30s));
    capture.stop();
}

TEST_F(MicrophoneCaptureTest, WithOnlyAnOutputDeviceThereIsNoMicrophone)
{
    // No input at all: the server's default input is the monitor of the output.
    test::DefaultDevicesRestorer restore;
    test::setDefaultSource(QStringLiteral("speakers.monitor"));
    MicrophoneCapture capture;
    EXPECT_FALSE(test::run(capture.start(collect(), recordStates())));
    EXPECT_EQ(capture.lastFailure(), MicFailure::NoInputDevice);
    EXPECT_EQ(test::recordStreamCount(), 0);
    EXPECT_EQ(collector.chunkCount(), 0u);
    capture.stop();
}

TEST_F(MicrophoneCaptureTest, TheMicrophoneComesBackAfterTheSoundServerRestarts)
{
    const auto& speech = test::speechFixture(48000, 1);
    MicrophoneCapture capture;
    ASSERT_TRUE(test::run(capture.start(collect(), recordStates())));
    ASSERT_TRUE(test::waitUntil([&] { return collector.chunkCount() > 0; }, 30s));

    test::restartSoundServer();
    // Lost with the old server, then back on the new one without any device change to prompt it.
    ASSERT_TRUE(test::waitUntil([&] { return !states.empty() && states.back(); }, 40s));
    // The first report is the loss and only one success follows, so no extra restart came after
    // recovery.
    EXPECT_FALSE(states.front());
    EXPECT_EQ(std::count(states.begin(), states.end(), true), 1);

    collector.mark();
    auto player = test::playInto(QStringLiteral("mic"), speech.path);
    ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
    const double playedAt = collector.capturedSeconds();
    ASSERT_TRUE(test::waitUntil([&] { return collector.capturedSeconds() >= playedAt + 0.5; }, 30s));
    ASSERT_TRUE(test::activeSpan(collector.samplesSinceMark()));
    capture.stop();
}

TEST_F(MicrophoneCaptureTest, WithoutASoundServerTheMicrophoneFailsToStart)
{
    // Points the client at a socket that does not exist, and restores the old value before the
    // expectations, so later tests reach the real server.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/ostrevane/native");
    MicrophoneCapture capture;
    const bool started = test::run(capture.start(collect(), recordStates()));
    qputenv("PULSE_SERVER", server);
    EXPECT_FALSE(started);
    EXPECT_EQ(capture.lastFailure(), MicFailure::EngineFailed);
}

} // namespace
