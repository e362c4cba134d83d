/*
 * Converts a device's interleaved float or 16-bit PCM into canonical 16 kHz mono little-endian
 * chunks. create() checks the source format and builds a single-channel soxr resampler. convert()
 * first averages each frame's channels into the reusable m_mono buffer, then runs it through the
 * resampler into m_output, and finally copies the produced samples out as bytes. The resampler
 * keeps its filter state from one convert() call to the next, so buffers must be passed in the
 * order they were captured.
 */
#include "engine/audio/CanonicalConverter.h"

#include <soxr.h>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrevane {

namespace {

// soxr's own limit on channels is far above this; no device has more than PulseAudio's 32.
constexpr int kMaxChannels = 32;

} // namespace

// Lets unique_ptr free the opaque soxr handle, which the header only forward-declares.
void CanonicalConverter::SoxrDeleter::operator()(soxr* handle) const
{
    soxr_delete(handle);
}

std::unique_ptr<CanonicalConverter> CanonicalConverter::create(const AudioFormat& source)
{
    // The negated comparison rejects NaN as well as zero and negative rates, and isfinite rejects
    // infinity; for example 48000 Hz with 2 channels passes, while 0 or 33 channels fail.
    if (!(source.sampleRateHz > 0) || !std::isfinite(source.sampleRateHz) || source.channels < 1
        || source.channels > kMaxChannels)
        return nullptr;
    // Channels are folded to mono before resampling, so soxr runs one channel whatever the device has.
    // No dither: silence must stay exactly zero for the level meters.
    soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    ioSpec.flags |= SOXR_NO_DITHER;
    // High-quality filter with no extra quality flags; the runtime spec asks soxr for a single
    // thread.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // soxr reports failure as a non-null error string rather than through the handle alone.
    soxr_error_t error = nullptr;
    soxr_t handle = soxr_create(source.sampleRateHz, kCanonicalFormat.sampleRateHz, 1, &error, &ioSpec, &quality,
                                &runtime);
    if (error || !handle) {
        // A handle that came back together with an error is still freed, so the failed create
        // leaks nothing.
        if (handle)
            soxr_delete(handle);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it and the object is built with new
    // here.
    return std::unique_ptr<CanonicalConverter>(
        new CanonicalConverter(source, std::unique_ptr<soxr, SoxrDeleter>(handle)));
}

// m_ratio is output samples per input frame: 16000 / 48000 = 1/3, so a 4096-frame buffer yields
// about 1365 samples.
CanonicalConverter::CanonicalConverter(const AudioFormat& source, std::unique_ptr<soxr, SoxrDeleter> resampler)
    : m_source(source), m_resampler(std::move(resampler)), m_ratio(kCanonicalFormat.sampleRateHz / source.sampleRateHz)
{
}

CanonicalConverter::~CanonicalConverter() = default;

QByteArray CanonicalConverter::convert(const void* frames, std::size_t frameCount)
{
    // An empty or null buffer returns an empty array without touching the resampler.
    if (!frames || frameCount == 0)
        return {};

    // Resizing keeps the existing capacity, so buffers of the same size do not reallocate.
    m_mono.resize(frameCount);
    const int channels = m_source.channels;
    if (m_source.sampleType == SampleType::Float32) {
        const auto* in = static_cast<const float*>(frames);
        if (channels == 1) {
            std::memcpy(m_mono.data(), in, frameCount * sizeof(float));
        } else {
            // Averaging rather than summing keeps the mix inside the source's range; for example L
            // = 0.5 and R = -0.5 give 0.
            const float scale = 1.0f / static_cast<float>(channels);
            for (std::size_t i = 0; i < frameCount; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += in[i * channels + c];
                m_mono[i] = sum * scale;
            }
        }
    } else {
        const auto* in = static_cast<const qint16*>(frames);
        // One factor both scales 16-bit values to about [-1, 1) and averages them: two channels at
        // 32767 sum to 65534, times 1/65536 gives about 0.99997. An int sum of 32 channels of at
        // most 32768 each cannot overflow.
        const float scale = 1.0f / (32768.0f * static_cast<float>(channels));
        for (std::size_t i = 0; i < frameCount; ++i) {
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += in[i * channels + c];
            m_mono[i] = static_cast<float>(sum) * scale;
        }
    }

    // Room for this buffer's share plus whatever the filter still holds back from earlier ones.
    const std::size_t capacity = static_cast<std::size_t>(m_ratio * static_cast<double>(frameCount)) + 1024;
    // m_output only grows, so its size stays at the largest capacity any buffer has needed.
    if (m_output.size() < capacity)
        m_output.resize(capacity);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        // When soxr has filled every slot, doubling gives it more room to keep writing.
        if (m_output.size() == produced)
            m_output.resize(m_output.size() * 2);
        const std::size_t room = m_output.size() - produced;
        std::size_t inDone = 0;
        std::size_t outDone = 0;
        // A null input would mean end of stream and flush the filter; a buffer never does that.
        const soxr_error_t error = soxr_process(m_resampler.get(), m_mono.data() + consumed, frameCount - consumed,
                                                &inDone, m_output.data() + produced, room, &outDone);
        // On a soxr error the caller gets an empty array, the same as a buffer that yields nothing
        // yet.
        if (error)
            return {};
        consumed += inDone;
        produced += outDone;
        // Stops once all input is taken and soxr left room unused, meaning it had nothing more to
        // give, or when a pass made no progress at all, which would otherwise loop forever.
        if ((consumed >= frameCount && outDone < room) || (inDone == 0 && outDone == 0))
            break;
    }

    // Two bytes per 16-bit sample.
    QByteArray chunk(static_cast<qsizetype>(produced * 2), Qt::Uninitialized);
    // Decided at compile time: on a little-endian host the samples already have the wire layout;
    // otherwise each one is written out byte by byte.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(chunk.data(), m_output.data(), produced * 2);
    } else {
        for (std::size_t i = 0; i < produced; ++i)
            qToLittleEndian<qint16>(m_output[i], chunk.data() + i * 2);
    }
    return chunk;
}

} // namespace ostrevane
