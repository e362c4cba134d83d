/*
 * Turns a timestamp's age, measured against a given moment or a clock's wall time, into a short
 * label.
 */
#include "ui/RelativeTime.h"

#include <cmath>

namespace ostrevane {

QString relativeTimeString(const QDateTime& timestamp, const QDateTime& now)
{
    const double ageSeconds = double(timestamp.msecsTo(now)) / 1000.0;
    if (!(ageSeconds >= 5.0)) // also an invalid timestamp
        return QStringLiteral("just now");
    if (ageSeconds < 60.0)
        return QString::number(qint64(std::floor(ageSeconds))) + QStringLiteral("s ago");
    return QString::number(qint64(std::floor(ageSeconds / 60.0))) + QStringLiteral("m ago");
}

QString relativeTimeString(const QDateTime& timestamp, const Clock& clock)
{
    return relativeTimeString(timestamp, clock.wallNow());
}

} // namespace ostrevane
