#pragma once

#include "engine/audio/AudioFormat.h"

#include <QByteArray>

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

namespace ostrevane {

// Turns a device's PCM into canonical chunks. It resamples as a stream: the filter's state carries
// over from one buffer to the next, so buffer boundaries leave no clicks or gaps. One capture
// thread uses a converter at a time.
class CanonicalConverter {
public:
    // Nothing when the source format cannot be converted.
    static std::unique_ptr<CanonicalConverter> create(const AudioFormat& source);

    ~CanonicalConverter();
    CanonicalConverter(const CanonicalConverter&) = delete;
    CanonicalConverter& operator=(const CanonicalConverter&) = delete;

    // Converts `frameCount` interleaved frames in the source format. Returns the canonical samples
    // as bytes (two per sample, little-endian), or an empty array when this buffer yields none yet.
    QByteArray convert(const void* frames, std::size_t frameCount);

    const AudioFormat& sourceFormat() const { return m_source; }

private:
    struct SoxrDeleter {
        void operator()(soxr* handle) const;
    };

    CanonicalConverter(const AudioFormat& source, std::unique_ptr<soxr, SoxrDeleter> resampler);

    AudioFormat m_source;
    std::unique_ptr<soxr, SoxrDeleter> m_resampler;
    double m_ratio;
    std::vector<float> m_mono;
    std::vector<qint16> m_output;
};

} // namespace ostrevane
