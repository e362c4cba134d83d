/*
 * Turns a time into a stem in the formatter's zone and reads such a stem back into a time in that
 * same zone, so the two round-trip within one zone.
 */
#include "records/SessionFilenameFormatter.h"

#include <QLocale>
#include <QRegularExpression>

namespace ostrevane {

namespace {
constexpr char kPattern[] = "yyyy-MM-dd_HH-mm-ss";
}

SessionFilenameFormatter::SessionFilenameFormatter() : m_zone(QTimeZone::systemTimeZone()) {}

SessionFilenameFormatter::SessionFilenameFormatter(QTimeZone zone) : m_zone(std::move(zone)) {}

QString SessionFilenameFormatter::format(const QDateTime& time) const
{
    // The C locale keeps the digits ASCII, so names are the same under any user locale.
    return QLocale::c().toString(time.toTimeZone(m_zone), QLatin1String(kPattern));
}

std::optional<QDateTime> SessionFilenameFormatter::parse(const QString& stem) const
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch match = shape.match(stem);
    if (!match.hasMatch())
        return std::nullopt;
    // The regex only checks the digit layout; the validity checks then reject values such as month
    // 13 or minute 61.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, m_zone);
    // A wall-clock time that Qt reports as invalid in this zone is rejected.
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace ostrevane
