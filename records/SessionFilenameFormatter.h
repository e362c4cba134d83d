#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace ostrevane {

// Names session files and their reports "yyyy-MM-dd_HH-mm-ss" in the time zone that was current when the
// formatter was made; a later change of the system zone is not followed. Safe to share between threads.
class SessionFilenameFormatter {
public:
    SessionFilenameFormatter();
    explicit SessionFilenameFormatter(QTimeZone zone);

    QString format(const QDateTime& time) const;
    // The time a stem names, or nothing when the stem is not in the pattern.
    std::optional<QDateTime> parse(const QString& stem) const;

    const QTimeZone& timeZone() const { return m_zone; }

private:
    QTimeZone m_zone;
};

} // namespace ostrevane
