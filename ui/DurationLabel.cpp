/*
 * Formats a duration as a short label: invalid or out-of-range input becomes 0, the value is
 * rounded to whole seconds, and the largest fitting unit picks the form.
 */
#include "ui/DurationLabel.h"

#include <cmath>
#include <cstdint>

namespace ostrevane {

QString durationLabel(double seconds)
{
    // 2^62 keeps the conversion to a 64-bit integer defined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 4.6e18)
        seconds = 0;
    const std::int64_t n = std::llround(seconds);
    if (n >= 3600) {
        // 3725 s reads "1h 2m": the 5 remaining seconds are dropped.
        return QString::number(n / 3600) + QStringLiteral("h ") + QString::number((n % 3600) / 60)
            + QStringLiteral("m");
    }
    if (n >= 60) {
        return QString::number(n / 60) + QStringLiteral("m ")
            + QStringLiteral("%1").arg(n % 60, 2, 10, QLatin1Char('0')) + QStringLiteral("s");
    }
    return QString::number(n) + QStringLiteral("s");
}

} // namespace ostrevane
