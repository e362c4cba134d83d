/*
 * Turns samples into Whisper's log-mel spectrogram. Each frame reads the signal through a
 * reflecting accessor that also supplies the zero padding, is windowed, and goes through one FFTW
 * real-to-complex plan. Each mel filter's non-zero span is summed over the frame's power spectrum
 * and taken as log10. After the last frame every value is clamped to 8 below the largest log and
 * rescaled, and window() cuts 3000-frame pieces from the [nMels][nFrames] result.
 */
#include "whisper/LogMel.h"

#include <fftw3.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrevane {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct PlanDeleter {
    void operator()(fftwf_plan_s* plan) const
    {
        // Destroying a plan goes through the planner too, so it takes the same lock as creating
        // one.
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(plan);
    }
};
struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

} // namespace

LogMel LogMel::compute(const float* samples, size_t count, size_t paddingSamples, const float* filters, int melCount)
{
    // A 400-point real transform gives 400 / 2 + 1 = 201 bins, the width of each filter row.
    constexpr int bins = kFftSize / 2 + 1;
    const long total = long(count + paddingSamples);
    LogMel mel;
    mel.nMels = melCount;
    // torch.stft(center=True) gives 1 + total/hop frames; Whisper drops the last one.
    mel.nFrames = total / kHopSamples;
    mel.values.assign(size_t(melCount) * size_t(mel.nFrames), 0.0f);
    if (mel.nFrames == 0)
        return mel;

    auto sample = [&](long i) -> float { // reflected at both ends, zeros in the padding
        if (i < 0)
            i = -i;
        if (i >= total)
            i = 2 * (total - 1) - i;
        if (i < 0 || size_t(i) >= count || !std::isfinite(samples[i]))
            return 0.0f; // a stray NaN would otherwise poison the whole window's maximum
        return samples[i];
    };

    std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * kFftSize)));
    std::unique_ptr<fftwf_complex, FftwFree> out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins)));
    std::unique_ptr<fftwf_plan_s, PlanDeleter> plan;
    {
        std::lock_guard lock(plannerMutex());
        // FFTW_ESTIMATE plans without trial transforms, so planning is quick and writes nothing
        // into the buffers.
        plan.reset(fftwf_plan_dft_r2c_1d(kFftSize, in.get(), out.get(), FFTW_ESTIMATE));
    }
    // Periodic Hann: divides by kFftSize, not kFftSize - 1.
    float window[kFftSize];
    for (int n = 0; n < kFftSize; ++n)
        window[n] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * n / kFftSize));

    // Each mel filter is a triangle over a few bins: only its non-zero span is summed.
    std::vector<std::pair<int, int>> spans(size_t(melCount), {0, 0});
    // Finds [first, last) from the first non-zero bin to one past the last; an all-zero filter
    // gets an empty span, so its sum is 0 and its log the floor.
    for (int m = 0; m < melCount; ++m) {
        const float* filter = filters + size_t(m) * bins;
        int first = 0;
        while (first < bins && filter[first] == 0.0f)
            ++first;
        int last = bins;
        while (last > first && filter[last - 1] == 0.0f)
            --last;
        spans[size_t(m)] = {first, last};
    }

    constexpr float kSilentLog = -10.0f; // log10 of the 1e-10 floor
    float power[bins];
    float maxLog = -std::numeric_limits<float>::infinity();
    for (long frame = 0; frame < mel.nFrames; ++frame) {
        // Centres frame f on sample f·160. With count 16000 and 480000 padding, total is 496000
        // and nFrames 3100; frame 0 reads positions -200 to 199, and the negative ones mirror to
        // 200 down to 1.
        const long start = frame * kHopSamples - kFftSize / 2;
        bool silent = true;
        for (int n = 0; n < kFftSize; ++n) {
            const float value = sample(start + n);
            silent = silent && value == 0.0f;
            in.get()[n] = value * window[n];
        }
        // Gives what the transform would give: zero power, floored to 1e-10, whose log10 is
        // kSilentLog.
        if (silent) { // the padding after the audio: no transform needed
            for (int m = 0; m < melCount; ++m)
                mel.values[size_t(m) * size_t(mel.nFrames) + size_t(frame)] = kSilentLog;
            maxLog = std::max(maxLog, kSilentLog);
            continue;
        }
        fftwf_execute(plan.get());
        for (int k = 0; k < bins; ++k)
            power[k] = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
        for (int m = 0; m < melCount; ++m) {
            const float* filter = filters + size_t(m) * bins;
            float sum = 0.0f;
            for (int k = spans[size_t(m)].first; k < spans[size_t(m)].second; ++k)
                sum += filter[k] * power[k];
            const float logValue = std::log10(std::max(sum, 1e-10f));
            mel.values[size_t(m) * size_t(mel.nFrames) + size_t(frame)] = logValue;
            maxLog = std::max(maxLog, logValue);
        }
    }
    // With a largest log of 2.0 the floor is -6.0, so a silent -10 becomes (-6 + 4) / 4 = -0.5 and
    // the peak (2 + 4) / 4 = 1.5.
    const float floor = maxLog - 8.0f;
    for (float& v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

std::vector<float> LogMel::window(long firstFrame, long frameCount) const
{
    std::vector<float> out(size_t(nMels) * kWindowFrames, 0.0f);
    // Frames left after firstFrame, kept between 0 and one window: with nFrames 3100, firstFrame
    // 2000 and frameCount 3000, 1100 frames are copied and the other 1900 columns stay zero.
    const long available = std::clamp(std::min(frameCount, nFrames - firstFrame), 0L, long(kWindowFrames));
    for (int m = 0; m < nMels; ++m)
        std::copy_n(values.begin() + long(m) * nFrames + firstFrame, available, out.begin() + long(m) * kWindowFrames);
    return out;
}

} // namespace ostrevane
