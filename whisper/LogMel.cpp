#include "whisper/LogMel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace ostrevane {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct PlanDeleter {
    void operator()(fftw_plan_s* plan) const
    {
        std::lock_guard lock(plannerMutex());
        fftw_destroy_plan(plan);
    }
};
struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

} // namespace

LogMel LogMel::compute(const float* samples, size_t count, size_t paddingSamples, const float* filters, int melCount)
{
    constexpr int bins = kFftSize / 2 + 1;
    const long total = long(count + paddingSamples);
    LogMel mel;
    mel.nMels = melCount;
    // torch.stft(center=True) gives 1 + total/hop frames; Whisper drops the last one.
    mel.nFrames = total / kHopSamples;
    mel.values.assign(size_t(melCount) * size_t(mel.nFrames), 0.0f);
    if (mel.nFrames == 0)
        return mel;

    auto sample = [&](long i) -> double { // reflected at both ends, zeros in the padding
        if (i < 0)
            i = -i;
        if (i >= total)
            i = 2 * (total - 1) - i;
        if (i < 0 || size_t(i) >= count || !std::isfinite(samples[i]))
            return 0.0; // a stray NaN would otherwise poison the whole window's maximum
        return double(samples[i]);
    };

    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * kFftSize)));
    std::unique_ptr<fftw_complex, FftwFree> out(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    std::unique_ptr<fftw_plan_s, PlanDeleter> plan;
    {
        std::lock_guard lock(plannerMutex());
        plan.reset(fftw_plan_dft_r2c_1d(kFftSize, in.get(), out.get(), FFTW_ESTIMATE));
    }
    double window[kFftSize];
    for (int n = 0; n < kFftSize; ++n)
        window[n] = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / kFftSize);

    double power[bins];
    float maxLog = -std::numeric_limits<float>::infinity();
    for (long frame = 0; frame < mel.nFrames; ++frame) {
        const long start = frame * kHopSamples - kFftSize / 2;
        for (int n = 0; n < kFftSize; ++n)
            in.get()[n] = sample(start + n) * window[n];
        fftw_execute(plan.get());
        for (int k = 0; k < bins; ++k)
            power[k] = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
        for (int m = 0; m < melCount; ++m) {
            const float* filter = filters + size_t(m) * bins;
            double sum = 0.0;
            for (int k = 0; k < bins; ++k)
                sum += double(filter[k]) * power[k];
            const float logValue = float(std::log10(std::max(sum, 1e-10)));
            mel.values[size_t(m) * size_t(mel.nFrames) + size_t(frame)] = logValue;
            maxLog = std::max(maxLog, logValue);
        }
    }
    const float floor = maxLog - 8.0f;
    for (float& v : mel.values)
        v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

std::vector<float> LogMel::window(long firstFrame, long frameCount) const
{
    std::vector<float> out(size_t(nMels) * kWindowFrames, 0.0f);
    const long available = std::clamp(std::min(frameCount, nFrames - firstFrame), 0L, long(kWindowFrames));
    for (int m = 0; m < nMels; ++m)
        std::copy_n(values.begin() + long(m) * nFrames + firstFrame, available, out.begin() + long(m) * kWindowFrames);
    return out;
}

} // namespace ostrevane
