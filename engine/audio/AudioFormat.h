#pragma once

namespace ostrevane {

enum class SampleType { Float32, Int16 };

// The layout of interleaved PCM frames as a device delivers them.
struct AudioFormat {
    double sampleRateHz = 0;
    int channels = 0;
    SampleType sampleType = SampleType::Float32;

    int bytesPerFrame() const { return channels * (sampleType == SampleType::Float32 ? 4 : 2); }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// What every capture source delivers: 16 kHz, one channel, signed 16-bit little-endian samples, no header.
inline constexpr AudioFormat kCanonicalFormat{16000.0, 1, SampleType::Int16};

} // namespace ostrevane
