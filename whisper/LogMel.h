#pragma once

#include <cstddef>
#include <vector>

namespace ostrevane {

// Whisper's log-mel spectrogram of 16 kHz samples: 400-point periodic Hann window, hop 160,
// centred frames with reflected edges, power spectrum through the model's mel filter bank,
// log10 clamped to 8 below the maximum, then (x + 4) / 4.
struct LogMel {
    static constexpr int kSampleRateHz = 16000;
    static constexpr int kFftSize = 400;
    static constexpr int kHopSamples = 160;
    static constexpr int kWindowSamples = 30 * kSampleRateHz; // one 30 s window
    static constexpr int kWindowFrames = kWindowSamples / kHopSamples; // 3000

    int nMels = 0;
    long nFrames = 0;
    std::vector<float> values; // [nMels][nFrames]

    // `paddingSamples` zeros are appended before the transform (Whisper appends 30 s so that
    // the last window is complete). `filters` is [nMels][201].
    static LogMel compute(const float* samples, size_t count, size_t paddingSamples, const float* filters, int nMels);

    // Frames [firstFrame, firstFrame + frameCount) followed by zeros up to one 30 s window.
    std::vector<float> window(long firstFrame, long frameCount) const;
};

} // namespace ostrevane
