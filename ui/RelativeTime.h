#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

namespace ostrevane {

// A short age label: "just now" under 5 s (a future timestamp too), "42s ago" under a minute,
// then whole minutes without bound ("120m ago").
QString relativeTimeString(const QDateTime& timestamp, const QDateTime& now);
// Reads the clock's wall time at each call; views call it while they draw.
QString relativeTimeString(const QDateTime& timestamp, const Clock& clock = Clock::system());

} // namespace ostrevane
