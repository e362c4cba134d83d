/*
 * Keeps one speaker's reconnection back-off, error-report throttle and link-trouble text, all
 * timed by the injected steady clock.
 */
#include "engine/transcription/DeepgramChannel.h"

#include <algorithm>

namespace ostrevane {

std::pair<Milliseconds, int> DeepgramChannel::recordFailure()
{
    const int failures = ++m_consecutiveFailures;
    // Failures 1 to 5 wait 1, 2, 4, 8 and 16 s; from the sixth on the 30 s cap applies, so the
    // shift never goes past 1000<<4.
    const Milliseconds delay =
        failures > 5 ? kMaxBackoff : std::min(Milliseconds(1000LL << (failures - 1)), kMaxBackoff);
    m_nextAttemptAt = m_clock.steadyNow() + delay;
    return {delay, failures};
}

void DeepgramChannel::recordHealthy()
{
    m_consecutiveFailures = 0;
    m_nextAttemptAt.reset();
}

bool DeepgramChannel::inBackoff() const
{
    return m_nextAttemptAt && m_clock.steadyNow() < *m_nextAttemptAt;
}

bool DeepgramChannel::admitError(const Error& error, bool endsWithSession)
{
    const SteadyTime now = m_clock.steadyNow();
    // The interval counts from the last admitted report, so dropped reports do not extend it.
    if (m_lastErrorAt && now - *m_lastErrorAt < kErrorReportInterval)
        return false;
    m_lastErrorAt = now;
    m_shownError = ShownError{error, endsWithSession};
    return true;
}

bool DeepgramChannel::setLinkTrouble(const std::optional<QString>& trouble)
{
    if (m_linkTrouble == trouble)
        return false;
    m_linkTrouble = trouble;
    return true;
}

} // namespace ostrevane
