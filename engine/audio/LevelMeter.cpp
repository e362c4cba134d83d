/*
 * Computes a level in bars from each canonical chunk. It takes an RMS over a subset of the samples
 * and keeps the highest RMS seen since the last evaluation. At most once per kInterval it maps
 * that peak from decibels onto 0 to 4 bars and returns the result only when it differs from the
 * last report.
 */
#include "engine/audio/LevelMeter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace ostrevane {

std::optional<int> LevelMeter::process(QByteArrayView pcm)
{
    // A trailing odd byte is ignored; a chunk shorter than one sample yields nothing.
    const qsizetype samples = pcm.size() / 2;
    if (samples < 1)
        return std::nullopt;

    // Every fourth sample is plenty for a meter and keeps the audio path cheap.
    double sum = 0;
    const char* data = pcm.data();
    for (qsizetype i = 0; i < samples; i += 4) {
        const double value = qFromLittleEndian<qint16>(data + i * 2) / 32768.0;
        sum += value * value;
    }
    // For example, 100 samples are read at i = 0, 4, …, 96, giving 25 values and a divisor of 25.
    const qsizetype divisor = samples < 4 ? 1 : samples / 4;
    const double rms = std::sqrt(sum / static_cast<double>(divisor));
    m_peakSinceEmit = std::max(m_peakSinceEmit, rms);

    const SteadyTime now = m_clock.steadyNow();
    // The first call always evaluates; between evaluations the peak keeps accumulating.
    if (m_lastEmit && now - *m_lastEmit < kInterval)
        return std::nullopt;
    m_lastEmit = now;

    // The floor of 1e-5 (-100 dB) keeps log10 away from zero on silence.
    const double db = 20.0 * std::log10(std::max(m_peakSinceEmit, 0.00001));
    m_peakSinceEmit = 0;
    // Maps -50 dB to 0 and -12 dB to 4: an RMS of 0.1 is -20 dB, so x = 30/38 ≈ 0.79, y ≈ 3.16,
    // and the level is 3 bars.
    const double x = (db + 50.0) / 38.0;
    const double y = x < 0 ? 0.0 : 4.0 * std::min(x, 1.0);
    const int bars = static_cast<int>(std::round(y));
    // m_lastBars starts at -1, so the first evaluation is always reported.
    if (bars == m_lastBars)
        return std::nullopt;
    m_lastBars = bars;
    return bars;
}

} // namespace ostrevane
