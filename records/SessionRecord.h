#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrevane {

// One row of the session history: a session file, its paired report and what the row shows of it.
struct SessionRecord {
    QString jsonPath;
    std::optional<QString> pdfPath;
    QDateTime startedAt;
    QDateTime endedAt;
    qint64 utteranceCount = 0;
    qint64 cueCount = 0;
    QString verdict;
    QStringList topics;

    // Rows are identified by their session file.
    const QString& id() const { return jsonPath; }

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

size_t qHash(const SessionRecord& record, size_t seed = 0);

} // namespace ostrevane
