#pragma once

#include "platform/Clock.h"

#include <QByteArrayView>

#include <optional>

namespace ostrevane {

// Turns one source's canonical chunks into a level of 0 to 4 bars: the loudest chunk since the last
// evaluation decides, evaluations come at most every 0.12 s, and only a changed level is reported.
// Used by the one thread that delivers the source's audio; not shared between sources.
class LevelMeter {
public:
    static constexpr Milliseconds kInterval{120};

    explicit LevelMeter(Clock& clock = Clock::system()) : m_clock(clock) {}

    // A new level, or nothing when there is nothing new to report.
    std::optional<int> process(QByteArrayView pcm);

private:
    Clock& m_clock;
    std::optional<SteadyTime> m_lastEmit;
    int m_lastBars = -1;
    double m_peakSinceEmit = 0;
};

} // namespace ostrevane
