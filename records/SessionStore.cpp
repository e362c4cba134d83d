/*
 * Saves each session as an indented JSON file named after its start time, and lists saved sessions
 * for the history. Listing runs on a worker thread: it reads each candidate file, checks that its
 * shape is right, pairs it with a report PDF and returns newest first. Dates are written and read
 * with hand-made ISO-8601 routines instead of Qt's parser. Writes go through PrivateFiles, and
 * every folder is resolved through sessionsDirectory, which refuses a folder that belongs to
 * another user.
 */
#include "records/SessionStore.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrevane {

namespace {

// JSON member names, shared by save and loadRecord so the two stay in step.
const QString kStartedAt = QStringLiteral("startedAt");
const QString kEndedAt = QStringLiteral("endedAt");
const QString kSummary = QStringLiteral("summary");
const QString kTranscript = QStringLiteral("transcript");
const QString kTranslations = QStringLiteral("translations");
const QString kSuggestions = QStringLiteral("suggestions");
const QString kSpeaker = QStringLiteral("speaker");
const QString kText = QStringLiteral("text");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kOriginalText = QStringLiteral("originalText");
const QString kTranslatedText = QStringLiteral("translatedText");
const QString kKind = QStringLiteral("kind");
const QString kScript = QStringLiteral("script");

// Optional members may be absent or null; both mean none.
bool isAbsent(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->isNull();
}

// A string member counts even when it is empty.
bool hasString(const QJsonObject& object, const QString& key)
{
    return object.value(key).isString();
}

// The member must be a string that parseDate accepts.
bool hasDate(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() && SessionStore::parseDate(value.toString()).has_value();
}

// Every element must be an object holding each of `strings` as a string and "timestamp" as a date.
bool isEntryArray(const QJsonValue& value, std::initializer_list<const QString*> strings,
                  const QString* optionalString = nullptr)
{
    // An empty array passes, but a missing member or a non-array fails. optionalString may be
    // absent, null or a string.
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return false;
        const QJsonObject entry = element.toObject();
        for (const QString* key : strings) {
            if (!hasString(entry, *key))
                return false;
        }
        if (!hasDate(entry, kTimestamp))
            return false;
        if (optionalString && !isAbsent(entry, *optionalString) && !hasString(entry, *optionalString))
            return false;
    }
    return true;
}

QString stemOf(const QString& path)
{
    // completeBaseName removes only the last suffix, so "a.b.json" has the stem "a.b".
    return QFileInfo(path).completeBaseName();
}

} // namespace

// Hashes the same fields that the defaulted operator== compares, so equal records hash alike.
// Presence of pdfPath is hashed apart from its text, so a missing path and an empty one differ.
// Dates go in as milliseconds since the epoch.
size_t qHash(const SessionRecord& record, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, record.jsonPath);
    seed = combine(seed, record.pdfPath.has_value());
    seed = combine(seed, record.pdfPath.value_or(QString()));
    seed = combine(seed, record.startedAt.toMSecsSinceEpoch());
    seed = combine(seed, record.endedAt.toMSecsSinceEpoch());
    seed = combine(seed, record.utteranceCount);
    seed = combine(seed, record.cueCount);
    seed = combine(seed, record.verdict);
    for (const QString& topic : record.topics)
        seed = combine(seed, topic);
    return seed;
}

SessionStore& SessionStore::shared()
{
    // A function-local static is built once, on first use, and C++ makes that first use
    // thread-safe.
    static SessionStore store;
    return store;
}

// Without a dataRoot, the platform's generic data location is used.
SessionStore::SessionStore(std::optional<QString> dataRoot) : m_dataRoot(std::move(dataRoot)) {}

std::optional<QString> SessionStore::folderProblem() const
{
    // Resolves the root the same way as sessionsDirectory, so the problem it reports is about the
    // same folder.
    const QString root = m_dataRoot ? *m_dataRoot
                                    : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (root.isEmpty())
        return std::nullopt;
    return PrivateFiles::ownedByAnotherUser(QDir(root).filePath(folderName()), 2);
}

std::optional<QString> SessionStore::sessionsDirectory() const
{
    const QString root = m_dataRoot ? *m_dataRoot
                                    : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (root.isEmpty())
        return std::nullopt;
    const QString folder = QDir(root).filePath(folderName());
    // Nothing is written to, made in or listed from another user's folder: they could read the sessions,
    // or put sessions of their own in the history.
    if (PrivateFiles::ownedByAnotherUser(folder, 2))
        return std::nullopt;
    // Sessions hold the user's words: "Ostrevane" and "sessions" are closed to other users, also when an
    // earlier version made them open. Anything at the path counts as present; a plain file there makes
    // the write fail and say so.
    PrivateFiles::ensureFolder(folder, 2);
    return folder;
}

QString SessionStore::formatDate(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    // Written by hand: a long session formats tens of thousands of these per save.
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Rounds toward negative infinity, so times before the epoch still split correctly. -1500 ms
    // gives seconds -2 and days -1, so secondOfDay is 86398, which is 23:59:58 of the day before.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int secondOfDay = static_cast<int>(seconds - days * 86400);
    const QDate date = QDate(1970, 1, 1).addDays(days);
    // Years that do not fit in four digits fall back to Qt's own ISO text.
    if (date.year() < 0 || date.year() > 9999)
        return time.toUTC().toString(Qt::ISODate);
    char buffer[21];
    // Writes width digits from right to left, padding with zeros: put(5, 3, 2) writes "03".
    const auto put = [&buffer](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buffer[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, date.year(), 4);
    buffer[4] = '-';
    put(5, date.month(), 2);
    buffer[7] = '-';
    put(8, date.day(), 2);
    buffer[10] = 'T';
    put(11, secondOfDay / 3600, 2);
    buffer[13] = ':';
    put(14, secondOfDay / 60 % 60, 2);
    buffer[16] = ':';
    put(17, secondOfDay % 60, 2);
    buffer[19] = 'Z';
    // The output is always UTC, with a 'Z' ending and no milliseconds.
    return QString::fromLatin1(buffer, 20);
}

std::optional<QDateTime> SessionStore::parseDate(const QString& text)
{
    // "yyyy-MM-ddTHH:mm:ss" then "Z" or "+hh:mm"/"-hh:mm"; read by hand, as listing reads thousands of them.
    const qsizetype size = text.size();
    // 20 characters means a "Z" ending, and 25 characters means a "+hh:mm" or "-hh:mm" ending.
    if (size != 20 && size != 25)
        return std::nullopt;
    const auto digits = [&text](qsizetype at, qsizetype count, int* value) {
        int result = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return false;
            result = result * 10 + (c - u'0');
        }
        *value = result;
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, &year) || text.at(4) != u'-' || !digits(5, 2, &month) || text.at(7) != u'-' ||
        !digits(8, 2, &day) || text.at(10) != u'T' || !digits(11, 2, &hour) || text.at(13) != u':' ||
        !digits(14, 2, &minute) || text.at(16) != u':' || !digits(17, 2, &second))
        return std::nullopt;
    // Ranges are checked only through QDate and QTime, so month 00 or hour 24 is rejected.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (size == 20) {
        if (text.at(19) != u'Z')
            return std::nullopt;
    } else {
        const char16_t sign = text.at(19).unicode();
        int offsetHours = 0, offsetMinutes = 0;
        if ((sign != u'+' && sign != u'-') || !digits(20, 2, &offsetHours) || text.at(22) != u':' ||
            !digits(23, 2, &offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The offset is subtracted to reach UTC. "12:00:00+02:00" has offsetSeconds 7200 and gives
        // 10:00 UTC.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

std::optional<QString> SessionStore::save(const std::optional<QDateTime>& startedAt,
                                          const QList<Utterance>& transcript,
                                          const QList<Suggestion>& suggestions,
                                          const QList<TranslatedUtterance>& translations,
                                          const std::optional<SessionSummary>& summary,
                                          const QDateTime& endedAt) const
{
    // A session with neither utterances nor suggestions writes nothing and returns nothing.
    if (transcript.isEmpty() && suggestions.isEmpty())
        return std::nullopt;
    const std::optional<QString> folder = sessionsDirectory();
    if (!folder) {
        consoleLine(QStringLiteral("SessionStore"),
                    QStringLiteral("session JSON write failed: ") +
                        folderProblem().value_or(QStringLiteral("there is no data folder")));
        return std::nullopt;
    }

    // With no start given, the first utterance's time is used, and then endedAt.
    const QDateTime start = startedAt ? *startedAt : (!transcript.isEmpty() ? transcript.first().timestamp : endedAt);
    // The file name is the start time formatted in the formatter's zone.
    const QString path = QDir(*folder).filePath(m_formatter.format(start) + QStringLiteral(".json"));

    QJsonArray transcriptEntries;
    for (const Utterance& utterance : transcript) {
        transcriptEntries.append(QJsonObject{{kSpeaker, rawValue(utterance.speaker)},
                                             {kText, utterance.text},
                                             {kTimestamp, formatDate(utterance.timestamp)}});
    }
    QJsonArray translationEntries;
    for (const TranslatedUtterance& translation : translations) {
        translationEntries.append(QJsonObject{{kSpeaker, rawValue(translation.speaker)},
                                              {kOriginalText, translation.originalText},
                                              {kTranslatedText, translation.translatedText},
                                              {kTimestamp, formatDate(translation.timestamp)}});
    }
    QJsonArray suggestionEntries;
    // Suggestions are written in the reverse of the list's order. script is written only when it
    // is set.
    for (auto it = suggestions.crbegin(); it != suggestions.crend(); ++it) {
        QJsonObject entry{{kKind, rawValue(it->kind)}, {kText, it->text}, {kTimestamp, formatDate(it->timestamp)}};
        if (it->script)
            entry.insert(kScript, *it->script);
        suggestionEntries.append(entry);
    }

    // QJsonObject keeps its keys sorted, which is the order the files promise.
    QJsonObject payload{{kStartedAt, formatDate(start)},
                        {kEndedAt, formatDate(endedAt)},
                        {kTranscript, transcriptEntries},
                        {kTranslations, translationEntries},
                        {kSuggestions, suggestionEntries}};
    // With no summary, the key is left out, and loadRecord reads such a file without a verdict or
    // topics.
    if (summary)
        payload.insert(kSummary, summary->toJson());
    const QByteArray bytes = QJsonDocument(payload).toJson(QJsonDocument::Indented);

    // write returns a problem text on failure, and nothing on success.
    if (const std::optional<QString> problem = PrivateFiles::write(path, bytes)) {
        consoleLine(QStringLiteral("SessionStore"), QStringLiteral("session JSON write failed: ") + *problem);
        return std::nullopt;
    }
    return path;
}

QCoro::Task<QList<SessionStore::Record>> SessionStore::listRecords(int limit) const
{
    // The future is made before awaiting it: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<QList<Record>> future = QtConcurrent::run(
        [dataRoot = m_dataRoot, formatter = m_formatter, limit]() {
            // The lambda captures copies, so the worker never touches this store. A store made
            // from the copied root resolves the folder on the worker.
            const std::optional<QString> folder = SessionStore(dataRoot).sessionsDirectory();
            if (!folder)
                return QList<Record>();
            return listRecordsIn(*folder, limit, formatter);
        });
    QList<Record> records = co_await future;
    co_return records;
}

QList<SessionStore::Record> SessionStore::listRecordsIn(const QString& folder, int limit,
                                                        const SessionFilenameFormatter& formatter)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList pdfPaths;
    QStringList jsonNames;
    QSet<QString> claimedStems;
    for (const QString& name : names) {
        const QFileInfo info(name);
        const QString suffix = info.suffix();
        if (suffix == QLatin1String("pdf")) {
            pdfPaths.append(dir.filePath(name));
        } else if (suffix == QLatin1String("json")) {
            jsonNames.append(name);
            // Every JSON stem is claimed, including those of files that later fail to load.
            claimedStems.insert(info.completeBaseName());
        }
    }
    // Stems in the pattern sort as text in time order, so descending order puts the newest first.
    std::sort(jsonNames.begin(), jsonNames.end(), std::greater<>());

    // The cut counts sessions that load, not names: files that are no session of ours (foreign,
    // damaged, oversized) must not push real sessions out of the list.
    QList<Record> records;
    for (const QString& name : std::as_const(jsonNames)) {
        // A negative limit means no cut, and a limit of 0 gives an empty list.
        if (limit >= 0 && records.size() >= limit)
            break;
        if (std::optional<Record> record = loadRecord(dir.filePath(name), pdfPaths, claimedStems, formatter))
            records.append(std::move(*record));
    }
    return records;
}

std::optional<SessionStore::Record> SessionStore::loadRecord(const QString& jsonPath, const QStringList& pdfPaths,
                                                             const QSet<QString>& claimedStems,
                                                             const SessionFilenameFormatter& formatter)
{
    // Opening a pipe or a device would wait for a writer that never comes; an oversized file is left
    // unread.
    const QFileInfo info(jsonPath);
    if (!info.isFile() || info.size() > kMaxRecordFileBytes)
        return std::nullopt;
    QFile file(jsonPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the limit catches a file that grew after its size was checked.
    const QByteArray bytes = file.read(kMaxRecordFileBytes + 1);
    if (bytes.size() > kMaxRecordFileBytes)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject payload = document.object();

    const QJsonValue started = payload.value(kStartedAt);
    const QJsonValue ended = payload.value(kEndedAt);
    const std::optional<QDateTime> startedAt = started.isString() ? parseDate(started.toString()) : std::nullopt;
    const std::optional<QDateTime> endedAt = ended.isString() ? parseDate(ended.toString()) : std::nullopt;
    if (!startedAt || !endedAt)
        return std::nullopt;
    const QJsonValue transcript = payload.value(kTranscript);
    const QJsonValue translations = payload.value(kTranslations);
    const QJsonValue suggestions = payload.value(kSuggestions);
    // All three arrays must be present and well formed, even when they are empty.
    if (!isEntryArray(transcript, {&kSpeaker, &kText}) ||
        !isEntryArray(translations, {&kSpeaker, &kOriginalText, &kTranslatedText}) ||
        !isEntryArray(suggestions, {&kKind, &kText}, &kScript))
        return std::nullopt;

    Record record;
    // A summary is optional, but a summary that is present and fails to parse rejects the whole
    // file.
    if (!isAbsent(payload, kSummary)) {
        const Result<SessionSummary> summary = SessionSummary::fromJson(payload.value(kSummary));
        if (!summary)
            return std::nullopt;
        record.verdict = summary->overall;
        record.topics = summary->topics;
    }
    record.jsonPath = jsonPath;
    record.pdfPath = matchPDF(jsonPath, pdfPaths, claimedStems, formatter);
    record.startedAt = *startedAt;
    record.endedAt = *endedAt;
    // The counts are the array lengths.
    record.utteranceCount = transcript.toArray().size();
    record.cueCount = suggestions.toArray().size();
    return record;
}

std::optional<QString> SessionStore::matchPDF(const QString& jsonPath, const QStringList& pdfPaths,
                                              const QSet<QString>& claimedStems,
                                              const SessionFilenameFormatter& formatter)
{
    const QString stem = stemOf(jsonPath);
    // A PDF with exactly the same stem wins first, even if its name is not in the time pattern.
    for (const QString& pdf : pdfPaths) {
        if (stemOf(pdf) == stem)
            return pdf;
    }
    const std::optional<QDateTime> time = formatter.parse(stem);
    if (!time)
        return std::nullopt;
    std::optional<QString> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    // Otherwise the nearest parseable time within the window wins. Ties keep the first PDF seen,
    // and the listing order is unsorted.
    for (const QString& pdf : pdfPaths) {
        const QString pdfStem = stemOf(pdf);
        // A report named after another session is that session's own, never a neighbour's.
        if (claimedStems.contains(pdfStem))
            continue;
        const std::optional<QDateTime> pdfTime = formatter.parse(pdfStem);
        if (!pdfTime)
            continue;
        // The distance is in whole seconds and has no sign, so a report may lie either before or
        // after the session.
        const qint64 distance = std::llabs(time->secsTo(*pdfTime));
        if (distance <= kPairingWindowSeconds && distance < bestDistance) {
            best = pdf;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace ostrevane
