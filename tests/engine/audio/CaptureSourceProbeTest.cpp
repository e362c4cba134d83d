#include "engine/audio/CaptureSourceProbe.h"

#include "tests/support/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(CaptureSourceProbeTest, TellsWhatTheSoundServerOffersToRecord)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    test::DefaultDevicesRestorer restore;

    // The standard devices: a real input, and an output whose monitor can be recorded.
    EXPECT_EQ(test::run(CaptureSourceProbe::probe()), (OfferedCaptureSources{true, true}));

    // A machine without a microphone: the default input is only the output's monitor.
    test::setDefaultSource(QStringLiteral("speakers.monitor"));
    EXPECT_EQ(test::run(CaptureSourceProbe::probe()), (OfferedCaptureSources{false, true}));
    test::setDefaultSource(QStringLiteral("microphone"));
    EXPECT_EQ(test::run(CaptureSourceProbe::probe()), (OfferedCaptureSources{true, true}));

    // No sound server at all offers nothing, and says so at once.
    test::stopSoundServer();
    EXPECT_EQ(test::run(CaptureSourceProbe::probe()), (OfferedCaptureSources{false, false}));
    test::startSoundServer();
    EXPECT_EQ(test::run(CaptureSourceProbe::probe()), (OfferedCaptureSources{true, true}));
}
