#pragma once

#include "model/SessionModels.h"

#include <atomic>

namespace ostrevane {

// The latest level (0 to 4 bars) of each source of a session. A capture thread stores its source's
// level as its meter reports it; the live indicators read both on their own tick. Nothing waits and
// nothing is queued: a level that is replaced before it is read was never worth showing.
class AudioLevels {
public:
    void store(Speaker speaker, int bars) { side(speaker).store(bars, std::memory_order_relaxed); }
    int bars(Speaker speaker) const { return side(speaker).load(std::memory_order_relaxed); }

private:
    std::atomic<int>& side(Speaker speaker) { return speaker == Speaker::Them ? m_them : m_me; }
    const std::atomic<int>& side(Speaker speaker) const { return speaker == Speaker::Them ? m_them : m_me; }

    std::atomic<int> m_me{0};
    std::atomic<int> m_them{0};
};

} // namespace ostrevane
