// Cost of the audio path per second of meeting audio (48 kHz stereo float): our converter plus the
// level meter, as the capture thread runs them on 2,048-frame buffers, against bare libsoxr doing the
// resampling alone on the same input in the same run. Reports how many times faster than real time
// each runs on one core, and the ratio of the two.
#include "engine/audio/CanonicalConverter.h"
#include "engine/audio/LevelMeter.h"

#include <soxr.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

using namespace ostrevane;

namespace {

constexpr int kRateHz = 48000;
constexpr int kChannels = 2;
constexpr std::size_t kBufferFrames = 2048;
constexpr int kSeconds = 10;

const std::vector<float>& input()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s(static_cast<std::size_t>(kRateHz) * kSeconds * kChannels);
        for (std::size_t i = 0; i < s.size() / kChannels; ++i) {
            const double t = static_cast<double>(i) / kRateHz;
            // Speech-like: a few tones with a slow swell, different on each side.
            const double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t))
                + 0.1 * std::sin(2 * std::numbers::pi * 1700 * t);
            s[i * 2] = static_cast<float>(v);
            s[i * 2 + 1] = static_cast<float>(0.8 * v + 0.05 * std::sin(2 * std::numbers::pi * 5000 * t));
        }
        return s;
    }();
    return samples;
}

double secondsOfAudioPerRun()
{
    return static_cast<double>(kSeconds);
}

void reportRealTime(benchmark::State& state, double cpuSeconds)
{
    const double audio = secondsOfAudioPerRun() * static_cast<double>(state.iterations());
    state.counters["x_realtime"] = audio / cpuSeconds;
    state.counters["us_per_audio_s"] = cpuSeconds / audio * 1e6;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double g_bareUsPerSecond = 0;
double g_oursUsPerSecond = 0;

void BM_BareSoxr(benchmark::State& state)
{
    const auto& in = input();
    const std::size_t frames = in.size() / kChannels;
    std::vector<float> out(kBufferFrames);
    double cpu = 0;
    for (auto _ : state) {
        // The same resampler settings as ours, resampling both channels as they come.
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_t soxr = soxr_create(kRateHz, 16000, kChannels, nullptr, &io, &quality, &runtime);
        out.resize(kBufferFrames * kChannels);
        const double start = threadCpuSeconds();
        for (std::size_t at = 0; at < frames; at += kBufferFrames) {
            std::size_t done = 0;
            std::size_t produced = 0;
            soxr_process(soxr, in.data() + at * kChannels, std::min(kBufferFrames, frames - at), &done, out.data(),
                         kBufferFrames, &produced);
            benchmark::DoNotOptimize(out.data());
        }
        cpu += threadCpuSeconds() - start;
        soxr_delete(soxr);
    }
    reportRealTime(state, cpu);
    g_bareUsPerSecond = cpu / (secondsOfAudioPerRun() * static_cast<double>(state.iterations())) * 1e6;
}

void BM_ConverterAndMeter(benchmark::State& state)
{
    const auto& in = input();
    const std::size_t frames = in.size() / kChannels;
    double cpu = 0;
    std::int64_t levels = 0;
    for (auto _ : state) {
        auto converter = CanonicalConverter::create(AudioFormat{kRateHz, kChannels, SampleType::Float32});
        LevelMeter meter;
        const double start = threadCpuSeconds();
        for (std::size_t at = 0; at < frames; at += kBufferFrames) {
            const QByteArray chunk = converter->convert(in.data() + at * kChannels, std::min(kBufferFrames, frames - at));
            if (!chunk.isEmpty() && meter.process(chunk))
                ++levels;
        }
        cpu += threadCpuSeconds() - start;
    }
    benchmark::DoNotOptimize(levels);
    reportRealTime(state, cpu);
    g_oursUsPerSecond = cpu / (secondsOfAudioPerRun() * static_cast<double>(state.iterations())) * 1e6;
    if (g_bareUsPerSecond > 0)
        state.counters["ratio_to_bare_soxr"] = g_oursUsPerSecond / g_bareUsPerSecond;
}

// Bare soxr first, so that the ratio can be printed with ours.
BENCHMARK(BM_BareSoxr)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConverterAndMeter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
