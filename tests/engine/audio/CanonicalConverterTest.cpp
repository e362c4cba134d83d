/*
 * Checks that the converter turns interleaved audio of any rate, channel count and sample type
 * into 16 kHz mono 16-bit samples. The helpers build a sine input, feed it through a converter in
 * buffers of cycling sizes and measure the level and pitch of what comes out. The parameterised
 * cases check that length, RMS and frequency survive for several source formats and that a tone
 * above 8 kHz disappears. Separate tests check that state carries across buffers, that channels
 * are averaged, that full scale clips, that silence stays zero, and that unusable formats and
 * empty input are refused.
 */
#include "engine/audio/CanonicalConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace ostrevane;

namespace {

// Interleaved frames of a sine on every channel (or only on the first).
std::vector<char> sine(const AudioFormat& format, double frequencyHz, double amplitude, std::size_t frames,
                       bool firstChannelOnly = false)
{
    // The writes below put a Float32 sample in 4 bytes and an Int16 sample in 2, at the sample's
    // interleaved index.
    std::vector<char> bytes(frames * static_cast<std::size_t>(format.bytesPerFrame()));
    for (std::size_t i = 0; i < frames; ++i) {
        const double value =
            amplitude * std::sin(2 * std::numbers::pi * frequencyHz * static_cast<double>(i) / format.sampleRateHz);
        for (int c = 0; c < format.channels; ++c) {
            const double v = (firstChannelOnly && c > 0) ? 0.0 : value;
            // Interleaved layout: frame i, channel c lands at i × channels + c. For example,
            // stereo frame 3, channel 1 lands at sample 7.
            const std::size_t index = i * static_cast<std::size_t>(format.channels) + static_cast<std::size_t>(c);
            if (format.sampleType == SampleType::Float32) {
                const float f = static_cast<float>(v);
                std::memcpy(bytes.data() + index * 4, &f, 4);
            } else {
                // Scaled by 32767 and rounded, so amplitude 0.5 becomes 16384 (from 16383.5) and
                // amplitude 1.0 becomes exactly 32767 with no overflow.
                const qint16 s = static_cast<qint16>(std::lround(v * 32767));
                std::memcpy(bytes.data() + index * 2, &s, 2);
            }
        }
    }
    return bytes;
}

// Feeds the input in buffers of the given sizes (cycling) and returns every output sample.
std::vector<qint16> convertAll(CanonicalConverter& converter, const std::vector<char>& input,
                               const std::vector<std::size_t>& bufferFrames)
{
    const std::size_t frameBytes = static_cast<std::size_t>(converter.sourceFormat().bytesPerFrame());
    // Integer division drops any trailing partial frame.
    const std::size_t frames = input.size() / frameBytes;
    std::vector<qint16> out;
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        // Buffer sizes repeat with k, and the last buffer is cut to what remains. For example,
        // 48000 frames fed in buffers of {4096} gives 11 full buffers and a final one of 2944.
        const std::size_t n = std::min(bufferFrames[k % bufferFrames.size()], frames - at);
        const QByteArray chunk = converter.convert(input.data() + at * frameBytes, n);
        // Every chunk must hold whole 16-bit samples, or the memcpy below would split one.
        EXPECT_EQ(chunk.size() % 2, 0);
        const std::size_t first = out.size();
        out.resize(first + static_cast<std::size_t>(chunk.size()) / 2);
        std::memcpy(out.data() + first, chunk.constData(), static_cast<std::size_t>(chunk.size()));
        at += n;
    }
    return out;
}

double rms(const std::vector<qint16>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
    // Normalised to full scale 32768, so a sine of amplitude A reads about A/√2.
    return std::sqrt(sum / static_cast<double>(to - from));
}

double frequencyByZeroCrossings(const std::vector<qint16>& samples, std::size_t from, std::size_t to)
{
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    // A period holds two sign changes, and the span's length in seconds is its sample count over
    // 16000. For example, 3800 crossings over 30400 samples (1.9 s) gives 1000 Hz.
    return crossings / 2.0 / (static_cast<double>(to - from) / 16000.0);
}

struct SineCase {
    const char* name;
    AudioFormat format;
    double frequencyHz;
    double amplitude;
    double expectedRms; // of the canonical output
};

class ConvertsSines : public testing::TestWithParam<SineCase> {};

TEST_P(ConvertsSines, ToSixteenKilohertzMonoWithLengthLevelAndPitchKept)
{
    const SineCase& c = GetParam();
    auto converter = CanonicalConverter::create(c.format);
    ASSERT_TRUE(converter);
    // Two seconds at the source rate, so the canonical output should come to about 32000 samples.
    const std::size_t frames = static_cast<std::size_t>(c.format.sampleRateHz * 2); // two seconds
    const auto out = convertAll(*converter, sine(c.format, c.frequencyHz, c.amplitude, frames), {4096});

    // The filter holds back a few milliseconds; nothing more may go missing, nothing may be added.
    EXPECT_LE(out.size(), 32000u);
    // Up to 16000/20 = 800 samples (50 ms) may be held back by the filter.
    EXPECT_GE(out.size(), 32000u - 16000u / 20);
    // Skip the filter's run-in at the start.
    const std::size_t from = 1600;
    // The tolerance is 0.01 plus 2 %. For a 0.354 RMS target that allows about ±0.017.
    EXPECT_NEAR(rms(out, from, out.size()), c.expectedRms, 0.01 + c.expectedRms * 0.02);
    // Pitch is checked only when a tone should survive; near-silent output has no meaningful zero
    // crossings.
    if (c.expectedRms > 0.01) {
        EXPECT_NEAR(frequencyByZeroCrossings(out, from, out.size()), c.frequencyHz, c.frequencyHz * 0.01);
    }
}

// In ChannelsAreAveraged every channel carries the same sine, so averaging keeps the full
// amplitude.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertsSines,
    testing::Values(
        SineCase{"MeetingAudio", {48000, 2, SampleType::Float32}, 1000, 0.5, 0.5 / std::sqrt(2.0)},
        SineCase{"OddRateMicrophone", {44100, 1, SampleType::Float32}, 440, 0.25, 0.25 / std::sqrt(2.0)},
        SineCase{"AlreadyCanonical", {16000, 1, SampleType::Int16}, 300, 0.5, 0.5 / std::sqrt(2.0)},
        SineCase{"ChannelsAreAveraged", {48000, 4, SampleType::Int16}, 700, 0.8, 0.8 / std::sqrt(2.0)},
        // Above the new Nyquist frequency: must be filtered out, not folded back as a false tone.
        SineCase{"NoAliasing", {48000, 2, SampleType::Float32}, 10000, 0.5, 0.0}),
    [](const testing::TestParamInfo<SineCase>& param) { return std::string(param.param.name); });

TEST(CanonicalConverter, KeepsItsStateAcrossBuffersSoBufferSizesDoNotChangeTheResult)
{
    const AudioFormat format{48000, 2, SampleType::Float32};
    const auto input = sine(format, 523.25, 0.6, 48000);
    auto whole = CanonicalConverter::create(format);
    auto pieces = CanonicalConverter::create(format);
    ASSERT_TRUE(whole && pieces);
    const auto once = convertAll(*whole, input, {48000});
    // Ragged sizes include single-frame buffers, so any state the converter drops between calls
    // would show up as a difference from the one-buffer run.
    const auto ragged = convertAll(*pieces, input, {4096, 37, 1, 1000, 2389, 4096});
    ASSERT_EQ(once.size(), ragged.size());
    int worst = 0;
    for (std::size_t i = 0; i < once.size(); ++i)
        worst = std::max(worst, std::abs(once[i] - ragged[i]));
    // One step of difference is allowed for rounding.
    EXPECT_LE(worst, 1);
}

TEST(CanonicalConverter, OneChannelOfStereoIsHalvedByTheDownmix)
{
    const AudioFormat format{48000, 2, SampleType::Float32};
    auto converter = CanonicalConverter::create(format);
    ASSERT_TRUE(converter);
    // Only the first channel carries the 0.5 sine; averaging with a silent partner halves it to
    // 0.25, an RMS of about 0.177.
    const auto out = convertAll(*converter, sine(format, 1000, 0.5, 48000, true), {4096});
    EXPECT_NEAR(rms(out, 1600, out.size()), 0.25 / std::sqrt(2.0), 0.01);
}

TEST(CanonicalConverter, FullScaleIsClippedNotWrappedAndSilenceStaysExactlyZero)
{
    const AudioFormat format{48000, 1, SampleType::Float32};
    auto converter = CanonicalConverter::create(format);
    ASSERT_TRUE(converter);
    const auto loud = convertAll(*converter, sine(format, 200, 1.0, 48000), {4096});
    std::vector<char> silence(48000 * 4, 0);
    // The same converter runs the tone and then the silence, so the first 800 quiet samples (50
    // ms) may still hold the tone's tail. A full-scale 200 Hz sine at 16 kHz moves at most about
    // 2573 per sample, well under 4000, whereas a wrapped peak would jump by about 65000.
    const auto quiet = convertAll(*converter, silence, {4096});
    // A wrapped sample would jump sign between neighbours at the peaks.
    for (std::size_t i = 1600; i + 1 < loud.size(); ++i)
        ASSERT_LT(std::abs(loud[i + 1] - loud[i]), 4000) << "at " << i;
    // Past the tail of the tone, silence is exact: no dither, no offset.
    for (std::size_t i = 800; i < quiet.size(); ++i)
        ASSERT_EQ(quiet[i], 0) << "at " << i;
}

TEST(CanonicalConverter, RefusesFormatsItCannotConvertAndYieldsNothingForNoFrames)
{
    // Rejected formats are a rate of zero, a negative rate, a NaN rate and zero channels.
    for (const AudioFormat& bad : {AudioFormat{0, 1, SampleType::Float32}, AudioFormat{-48000, 2, SampleType::Float32},
                                   AudioFormat{std::numeric_limits<double>::quiet_NaN(), 1, SampleType::Int16},
                                   AudioFormat{48000, 0, SampleType::Float32}})
        EXPECT_FALSE(CanonicalConverter::create(bad)) << bad.sampleRateHz << " Hz, " << bad.channels << " channels";

    auto converter = CanonicalConverter::create({48000, 2, SampleType::Float32});
    ASSERT_TRUE(converter);
    const float frame[2] = {0.5f, 0.5f};
    // Zero frames, or a null data pointer with a nonzero count, both yield an empty result rather
    // than reading memory.
    EXPECT_TRUE(converter->convert(frame, 0).isEmpty());
    EXPECT_TRUE(converter->convert(nullptr, 10).isEmpty());
}

} // namespace
