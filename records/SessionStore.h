#pragma once

#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "records/SessionFilenameFormatter.h"
#include "records/SessionRecord.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ostrevane {

// Keeps one JSON file per finished session in the session folder and lists them back for the history.
// The file names are the only index; nothing here deletes, renames or rotates a file.
class SessionStore {
public:
    using Record = SessionRecord;

    static constexpr int kHistoryLimit = 60;
    // The most the listing reads of one file. A session of 10,000 lines is about 2 MB; a larger
    // file is no session of ours and is left out like any other unreadable one.
    static constexpr qint64 kMaxRecordFileBytes = 8 * 1024 * 1024;
    // Reports whose time lies this close to a session's start may pair with it.
    static constexpr qint64 kPairingWindowSeconds = 120;

    // The process's store, below the user's data folder (~/.local/share/Ostrevane/sessions).
    static SessionStore& shared();

    // `dataRoot` stands in for the user's data folder (tests); without it the system's location is asked
    // anew on every use.
    explicit SessionStore(std::optional<QString> dataRoot = std::nullopt);

    static QString folderName() { return QStringLiteral("Ostrevane/sessions"); }
    const SessionFilenameFormatter& filenameFormatter() const { return m_formatter; }

    // The session folder, created when missing (a failure to create it shows up when writing); nothing
    // when the system has no data location, or when the folder (or the program's or the data folder above
    // it) belongs to another user: then nothing is saved there, and folderProblem() says why.
    std::optional<QString> sessionsDirectory() const;
    // "<folder> belongs to another user" when the session folder must not be used; nothing otherwise.
    std::optional<QString> folderProblem() const;

    // Writes one session file and returns its path; nothing when there is nothing to keep or the write
    // failed. `suggestions` comes newest first and is written oldest first.
    std::optional<QString> save(const std::optional<QDateTime>& startedAt, const QList<Utterance>& transcript,
                                const QList<Suggestion>& suggestions,
                                const QList<TranslatedUtterance>& translations,
                                const std::optional<SessionSummary>& summary, const QDateTime& endedAt) const;

    // The newest `limit` session files that load, as records, newest first (files that do not load are
    // skipped, not counted); read on a worker thread.
    QCoro::Task<QList<Record>> listRecords(int limit = kHistoryLimit) const;

    // The same listing, on the calling thread.
    static QList<Record> listRecordsIn(const QString& folder, int limit, const SessionFilenameFormatter& formatter);

    // Reads one session file strictly; nothing when any required member is missing or mistyped, and
    // nothing, without reading it, for what is not a regular file or is over kMaxRecordFileBytes.
    static std::optional<Record> loadRecord(const QString& jsonPath, const QStringList& pdfPaths,
                                            const QSet<QString>& claimedStems,
                                            const SessionFilenameFormatter& formatter);

    // The report of one session file: the PDF of the same stem, else the nearest within the pairing window
    // among the PDFs whose stem no session file has (those belong to their own session).
    static std::optional<QString> matchPDF(const QString& jsonPath, const QStringList& pdfPaths,
                                           const QSet<QString>& claimedStems,
                                           const SessionFilenameFormatter& formatter);

    // The date form of the files: UTC, whole seconds, "Z".
    static QString formatDate(const QDateTime& time);
    // Accepts only the internet date-time form without a fraction of a second.
    static std::optional<QDateTime> parseDate(const QString& text);

private:
    std::optional<QString> m_dataRoot;
    SessionFilenameFormatter m_formatter;
};

} // namespace ostrevane
