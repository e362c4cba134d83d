/*
 * Google Test checks of SessionStore: saving a session as pretty, key-sorted JSON, listing stored
 * sessions as SessionRecord values, pairing each session with a PDF report, and the file-name and
 * date formats those rely on. Each fixture test gets a fresh temporary root, a store built on it,
 * and folder(), the sessions path the store is expected to use under that root. Saves go through
 * save(), which returns the written path or nothing. Listings go through listRecords(), whose
 * result is unwrapped by test::run, or through the static listRecordsIn and matchPDF with a UTC
 * formatter. Some tests rely on POSIX modes, FIFOs, ownership and a file-size limit; the ownership
 * test runs only as root.
 */
#include "records/SessionStore.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrevane {
namespace {

// A string ending in Z yields a UTC time and one ending in an offset such as +02:00 keeps that
// offset, so equality checks compare instants.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// EXPECT rather than ASSERT: a failed open is recorded and the empty read gives an empty object,
// so the caller's own checks fail instead of the test stopping here.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// ASSERT in a void helper returns only from this helper, so a failed open marks the test failed
// but the calling test keeps running.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class SessionStoreTest : public ::testing::Test {
protected:
    // Declared before m_store so the directory exists and its path is valid when the store is
    // constructed; members are built in declaration order.
    QTemporaryDir m_root;
    SessionStore m_store{m_root.path()};
    // Stems in a fixed zone, so that names and parsing do not depend on the machine's zone.
    SessionFilenameFormatter m_formatter{QTimeZone::utc()};

    // The expected location of session files; tests compare the store's paths and directory
    // against it.
    QString folder() const { return m_root.path() + QStringLiteral("/Ostrevane/sessions"); }
    QString fileIn(const QString& name) const { return folder() + QLatin1Char('/') + name; }
};

// Saving truncates every date to the whole second in UTC: a start at 10:00:00.900 is written as
// 10:00:00Z, and an end 600 seconds later as 10:10:00Z.
TEST_F(SessionStoreTest, WritesSortedPrettyJsonWithWholeSecondUtcDates)
{
    const QDateTime start = utc("2026-03-04T10:00:00.900Z");
    const QList<Utterance> transcript{Utterance::make(Speaker::Me, QStringLiteral("hello"), start),
                                      Utterance::make(Speaker::Them, QStringLiteral("hi \"there\""), start.addSecs(5))};
    // Newest first, as the live list keeps them.
    const QList<Suggestion> suggestions{
        Suggestion::make(CueKind::Answer, QStringLiteral("C"), QString(), start.addSecs(30), QStringLiteral("q?")),
        Suggestion::make(CueKind::Move, QStringLiteral("B"), std::nullopt, start.addSecs(20)),
        Suggestion::make(CueKind::Question, QStringLiteral("A"), QStringLiteral("say A"), start.addSecs(10))};
    const QList<TranslatedUtterance> translations{
        TranslatedUtterance::make(Speaker::Them, QStringLiteral("hola"), QStringLiteral("hello"), start.addSecs(6))};
    SessionSummary summary;
    summary.overall = QStringLiteral("Went fine");
    summary.topics = {QStringLiteral("budget")};

    const std::optional<QString> path =
        m_store.save(start, transcript, suggestions, translations, summary, start.addSecs(600));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fileIn(m_store.filenameFormatter().format(start) + QStringLiteral(".json")));
    EXPECT_EQ(m_store.sessionsDirectory(), folder());

    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The newline and four-space indent check pretty printing, and endedAt coming first shows keys
    // are sorted with the fraction dropped.
    EXPECT_TRUE(bytes.contains("\n    \"endedAt\": \"2026-03-04T10:10:00Z\",\n")) << bytes.constData();
    // The cue with no script and the summary's unset fields are left out rather than written as
    // null, and the answer cue's fifth argument is never written under a prompt key.
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains("prompt"));
    // Keys appear in sorted order at the top level and inside the debrief.
    const QList<QByteArray> order{"\"endedAt\"", "\"startedAt\"", "\"suggestions\"", "\"summary\"",
                                  "\"transcript\"", "\"translations\""};
    // Starting at -1 means the first key only has to be present, since indexOf returns -1 for a
    // missing key; any missing or out-of-order later key fails.
    qsizetype last = -1;
    for (const QByteArray& key : order) {
        const qsizetype at = bytes.indexOf(key);
        EXPECT_GT(at, last) << key.constData();
        last = at;
    }
    // Both summary keys must be present for this to pass, since a missing one gives -1.
    EXPECT_LT(bytes.indexOf("\"actionItems\""), bytes.indexOf("\"contributions\""));

    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(json.value("startedAt").toString(), QStringLiteral("2026-03-04T10:00:00Z"));
    const QJsonArray cues = json.value("suggestions").toArray();
    // The cues were passed newest first but are written oldest first, so cues[0] is A, ten seconds
    // after the start.
    ASSERT_EQ(cues.size(), 3);
    EXPECT_EQ(cues[0].toObject(), (QJsonObject{{"kind", "question"}, {"text", "A"}, {"script", "say A"},
                                               {"timestamp", "2026-03-04T10:00:10Z"}}));
    // B was made with nullopt, so its script key is omitted; C was made with an empty string,
    // which is kept as "".
    EXPECT_FALSE(cues[1].toObject().contains("script"));
    EXPECT_EQ(cues[2].toObject().value("script"), QJsonValue(QString()));
    EXPECT_EQ(cues[2].toObject().value("kind").toString(), QStringLiteral("answer"));
    // Embedded quotes round-trip through escaping, and speakers are written in upper case.
    EXPECT_EQ(json.value("transcript").toArray()[1].toObject(),
              (QJsonObject{{"speaker", "THEM"}, {"text", "hi \"there\""}, {"timestamp", "2026-03-04T10:00:05Z"}}));
    EXPECT_EQ(json.value("translations").toArray()[0].toObject(),
              (QJsonObject{{"speaker", "THEM"}, {"originalText", "hola"}, {"translatedText", "hello"},
                           {"timestamp", "2026-03-04T10:00:06Z"}}));
    EXPECT_EQ(json.value("summary").toObject(), summary.toJson());
}

// The start time is taken from the argument, else from the first transcript line, else from the
// end time; a session with only translations writes nothing.
TEST_F(SessionStoreTest, ChoosesTheStartTimeAndSkipsEmptySessions)
{
    const QDateTime end = utc("2026-03-04T11:00:00Z");
    const QDateTime first = utc("2026-03-04T10:30:00Z");

    // Translations alone never make a file.
    EXPECT_FALSE(m_store.save(std::nullopt, {}, {},
                              {TranslatedUtterance::make(Speaker::Me, QStringLiteral("a"), QStringLiteral("b"), end)},
                              std::nullopt, end));
    EXPECT_TRUE(QDir(folder()).isEmpty());

    // Cues without a transcript: named by the end, started at the end, an empty transcript and no summary.
    const std::optional<QString> cuesOnly = m_store.save(
        std::nullopt, {},
        {Suggestion::make(CueKind::Move, QStringLiteral("x"), std::nullopt, end),
         Suggestion::make(CueKind::Move, QStringLiteral("y"), std::nullopt, end)},
        {}, std::nullopt, end);
    ASSERT_TRUE(cuesOnly);
    // With neither a start nor a transcript, the end time both names the file and becomes
    // startedAt.
    EXPECT_EQ(QFileInfo(*cuesOnly).completeBaseName(), m_store.filenameFormatter().format(end));
    QJsonObject json = readJson(*cuesOnly);
    EXPECT_EQ(json.value("startedAt"), json.value("endedAt"));
    // The transcript key is still written as an empty array, while an absent summary leaves its
    // key out.
    EXPECT_EQ(json.value("transcript"), QJsonValue(QJsonArray()));
    EXPECT_FALSE(json.contains("summary"));

    // Without a start time the first line names the file.
    const std::optional<QString> fromTranscript = m_store.save(
        std::nullopt, {Utterance::make(Speaker::Me, QStringLiteral("hi"), first)}, {}, {}, std::nullopt, end);
    ASSERT_TRUE(fromTranscript);
    EXPECT_EQ(QFileInfo(*fromTranscript).completeBaseName(), m_store.filenameFormatter().format(first));
    EXPECT_EQ(readJson(*fromTranscript).value("startedAt").toString(), QStringLiteral("2026-03-04T10:30:00Z"));

    // A second save in the same second replaces the first.
    const std::optional<QString> again =
        m_store.save(first.addMSecs(400), {Utterance::make(Speaker::Them, QStringLiteral("second"), first)}, {}, {},
                     std::nullopt, end);
    ASSERT_EQ(again, fromTranscript);
    EXPECT_EQ(readJson(*again).value("transcript").toArray()[0].toObject().value("text").toString(),
              QStringLiteral("second"));
    // Two files: the cues-only session at the end time and the replaced transcript session; the
    // translations-only save made none.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
}

// A regular file where the sessions folder should be makes the save fail.
TEST_F(SessionStoreTest, APlainFileInPlaceOfTheFolderFailsWithTheConsoleLine)
{
    QDir().mkpath(m_root.path() + QStringLiteral("/Ostrevane"));
    writeFile(folder(), "not a folder");
    // Capture starts after the folder is blocked, so the single expected line can only come from
    // the failing save.
    test::ConsoleCapture console;
    const QDateTime now = utc("2026-03-04T11:00:00Z");
    EXPECT_FALSE(m_store.save(now, {Utterance::make(Speaker::Me, QStringLiteral("hi"), now)}, {}, {}, std::nullopt, now));
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith(QStringLiteral("[SessionStore] session JSON write failed: ")))
        << console.lines()[0].toStdString();
}

// A umask of 0022 would give 0755 folders and 0644 files, so finding 0700 and 0600 shows the store
// sets those modes itself, even on folders that already existed.
TEST_F(SessionStoreTest, SessionsAreTheUsersAloneAndNeverWrittenThroughALink)
{
    const mode_t oldUmask = ::umask(0022);
    // Folders an earlier version left open.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path() + QStringLiteral("/Ostrevane")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    const QDateTime now = utc("2026-03-04T11:00:00Z");
    const QString name = m_store.filenameFormatter().format(now) + QStringLiteral(".json");
    // A link where the session goes: the file it points to is not the session's to write.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    writeFile(victim, "kept");
    // A symlink at the session's target path points at a file in another temporary directory.
    ASSERT_TRUE(QFile::link(victim, fileIn(name)));

    const std::optional<QString> path =
        m_store.save(now, {Utterance::make(Speaker::Me, QStringLiteral("our price"), now)}, {}, {}, std::nullopt, now);
    ::umask(oldUmask);
    ASSERT_TRUE(path);
    // lstat inspects the link itself, not its target, and masking with 07777 drops the file-type
    // bits and keeps the permission bits.
    const auto mode = [](const QString& p) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &info), 0) << p.toStdString();
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(m_root.path() + QStringLiteral("/Ostrevane")), mode_t(0700));
    EXPECT_EQ(mode(folder()), mode_t(0700));
    EXPECT_EQ(mode(*path), mode_t(0600));
    // The link was replaced by a regular file, and the file it pointed to still holds its original
    // bytes.
    EXPECT_FALSE(QFileInfo(*path).isSymLink());
    EXPECT_EQ(readJson(*path).value("transcript").toArray().size(), 1);
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
}

// Builds compact session JSON with one ME line and one suggestion whose kind is not a known cue
// kind. extraTranscriptEntry is spliced inside the transcript array, so it must begin with a
// comma. The summary, if given, is raw JSON text.
QByteArray sessionJson(const char* startedAt, const char* extraTranscriptEntry = "",
                       const char* summary = nullptr)
{
    QByteArray json = QByteArray("{\"startedAt\":\"") + startedAt + "\",\"endedAt\":\"2026-01-01T00:10:00Z\"," +
                      "\"transcript\":[{\"speaker\":\"ME\",\"text\":\"a\",\"timestamp\":\"2026-01-01T00:00:00Z\"}" +
                      extraTranscriptEntry + "],\"translations\":[]," +
                      "\"suggestions\":[{\"kind\":\"whatever\",\"text\":\"t\",\"timestamp\":\"2026-01-01T00:00:01Z\"}]";
    if (summary)
        json += QByteArray(",\"summary\":") + summary;
    return json + "}";
}

// Only the 05 file and the 04 file load. The others fail because of a missing text key, a
// fractional date, a non-object summary, foreign JSON, invalid JSON, or an upper-case extension.
// The unknown cue kind does not reject a file.
TEST_F(SessionStoreTest, ListingReadsStrictlyAndSkipsBrokenFiles)
{
    QDir().mkpath(folder());
    writeFile(fileIn("2026-01-01_00-00-05.json"),
              sessionJson("2026-01-01T00:00:05Z", "", R"({"overall":"Good call","topics":["x","y"]})"));
    writeFile(fileIn("2026-01-01_00-00-04.json"), sessionJson("2026-01-01T00:00:04+02:00"));
    // A missing key inside one array element.
    writeFile(fileIn("2026-01-01_00-00-09.json"),
              sessionJson("2026-01-01T00:00:09Z", R"(,{"speaker":"THEM","timestamp":"2026-01-01T00:00:02Z"})"));
    // Dates with a fraction of a second.
    writeFile(fileIn("2026-01-01_00-00-08.json"), sessionJson("2026-01-01T00:00:08.250Z"));
    // A summary that is not an object, a stray JSON file and a file that is not JSON at all.
    writeFile(fileIn("2026-01-01_00-00-07.json"), sessionJson("2026-01-01T00:00:07Z", "", "\"text\""));
    writeFile(fileIn("2026-01-01_00-00-06.json"), R"({"name":"package","version":"1.0"})");
    writeFile(fileIn("2026-01-01_00-00-03.json"), "{ not json");
    // Upper-case extensions are not ours.
    writeFile(fileIn("2026-01-01_00-00-10.JSON"), sessionJson("2026-01-01T00:00:10Z"));

    const QList<SessionRecord> records = test::run(m_store.listRecords(60));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].jsonPath, fileIn("2026-01-01_00-00-05.json"));
    EXPECT_EQ(records[0].startedAt, utc("2026-01-01T00:00:05Z"));
    EXPECT_EQ(records[0].endedAt, utc("2026-01-01T00:10:00Z"));
    EXPECT_EQ(records[0].utteranceCount, 1);
    EXPECT_EQ(records[0].cueCount, 1);
    EXPECT_EQ(records[0].verdict, QStringLiteral("Good call"));
    EXPECT_EQ(records[0].topics, (QStringList{"x", "y"}));
    // The +02:00 offset is accepted; a session without a summary gets an empty verdict and no
    // topics.
    EXPECT_EQ(records[1].startedAt, utc("2026-01-01T00:00:04+02:00"));
    EXPECT_EQ(records[1].verdict, QString());
    EXPECT_TRUE(records[1].topics.isEmpty());

    // The limit counts sessions that load: the broken newest files take no place.
    EXPECT_EQ(test::run(m_store.listRecords(3)).size(), 2);
    // Named newest first, the 09, 08, 07 and 06 files all fail before 05 is reached, yet it is
    // still returned, so broken files are skipped rather than counted.
    const QList<SessionRecord> newest = test::run(m_store.listRecords(1));
    ASSERT_EQ(newest.size(), 1);
    EXPECT_EQ(newest[0].jsonPath, fileIn("2026-01-01_00-00-05.json"));
    EXPECT_EQ(test::run(m_store.listRecords(0)).size(), 0);
}

// Holds kHistoryLimit stray files whose names sort after both sessions. Even indices are files one
// byte over the size cap and odd ones are foreign JSON. Both real sessions must still be listed,
// newest first.
TEST_F(SessionStoreTest, StrayFilesNewerThanTheSessionsDoNotHideThem)
{
    QDir().mkpath(folder());
    writeFile(fileIn("2026-01-01_00-00-01.json"), sessionJson("2026-01-01T00:00:01Z"));
    writeFile(fileIn("2026-01-01_00-00-02.json"), sessionJson("2026-01-01T00:00:02Z"));
    // A full history's worth of files whose names sort after the sessions': foreign JSON, and files over
    // the size cap (sparse, so they take no disk).
    for (int i = 0; i < SessionStore::kHistoryLimit; ++i) {
        const QString name = QStringLiteral("2027-01-01_00-00-%1.json").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 2) {
            writeFile(fileIn(name), R"({"name":"package","version":"1.0"})");
        } else {
            QFile big(fileIn(name));
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            // resize extends the file without writing data, so the oversized file is created
            // sparse.
            ASSERT_TRUE(big.resize(SessionStore::kMaxRecordFileBytes + 1));
        }
    }
    const QList<SessionRecord> records = test::run(m_store.listRecords());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].jsonPath, fileIn("2026-01-01_00-00-02.json"));
    EXPECT_EQ(records[1].jsonPath, fileIn("2026-01-01_00-00-01.json"));
}

// Only one of the four entries lists: the cap is inclusive, and non-regular entries are skipped.
TEST_F(SessionStoreTest, ListingLeavesOutOversizedFilesAndWhatIsNotAFile)
{
    QDir().mkpath(folder());
    // Valid sessions padded with blanks (which JSON allows) to the cap and one byte over it.
    const auto padded = [](const char* startedAt, qint64 size) {
        QByteArray json = sessionJson(startedAt);
        return json + QByteArray(size - json.size(), ' ');
    };
    writeFile(fileIn("2026-01-01_00-00-01.json"), padded("2026-01-01T00:00:01Z", SessionStore::kMaxRecordFileBytes));
    writeFile(fileIn("2026-01-01_00-00-02.json"),
              padded("2026-01-01T00:00:02Z", SessionStore::kMaxRecordFileBytes + 1));
    // A pipe named like a session would block a reader for ever; a folder is no file either.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fileIn("2026-01-01_00-00-03.json")).constData(), 0600), 0);
    QDir().mkpath(fileIn("2026-01-01_00-00-04.json"));

    const QList<SessionRecord> records = test::run(m_store.listRecords(60));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].jsonPath, fileIn("2026-01-01_00-00-01.json"));
}

// Every file holds the same startedAt, so the order can only come from the file names. 75 stems
// are 600 seconds apart, and keeping 60 leaves indices 74 down to 15, since 75 - 60 = 15.
TEST_F(SessionStoreTest, ListingKeepsTheNewestByName)
{
    QDir().mkpath(folder());
    for (int i = 0; i < 75; ++i) {
        const QString stem = m_formatter.format(utc("2026-01-01T00:00:00Z").addSecs(i * 600));
        writeFile(fileIn(stem + ".json"), sessionJson("2026-01-01T00:00:00Z"));
    }
    // The static form takes the folder and formatter directly and returns its list synchronously,
    // with no test::run.
    const QList<SessionRecord> records = SessionStore::listRecordsIn(folder(), 60, m_formatter);
    ASSERT_EQ(records.size(), 60);
    EXPECT_EQ(QFileInfo(records.front().jsonPath).completeBaseName(),
              m_formatter.format(utc("2026-01-01T00:00:00Z").addSecs(74 * 600)));
    EXPECT_EQ(QFileInfo(records.back().jsonPath).completeBaseName(),
              m_formatter.format(utc("2026-01-01T00:00:00Z").addSecs(15 * 600)));
}

// The session stem is 12:00:00. An exact stem match comes first. Otherwise the nearest unclaimed
// report within 120 seconds is used, with ties going to the earlier-listed report. In the nearest
// case, 11:59:50 is 10 seconds away and 12:01:40 is 100. The session's own stem is in the claimed
// set, which does not block its exact match.
TEST_F(SessionStoreTest, PairsReportsByStemThenByNearestUnclaimedTime)
{
    const QString session = QStringLiteral("/s/2026-01-01_12-00-00.json");
    const QSet<QString> claimed{QStringLiteral("2026-01-01_12-00-00"), QStringLiteral("2026-01-01_12-00-30"),
                                QStringLiteral("notes")};
    struct Case {
        const char* name;
        QStringList pdfs;
        std::optional<QString> expected;
    };
    const QList<Case> cases{
        {"exact stem wins over a nearer neighbour",
         {"/s/2026-01-01_12-00-01.pdf", "/s/2026-01-01_12-00-00.pdf"},
         QStringLiteral("/s/2026-01-01_12-00-00.pdf")},
        {"120 seconds still pairs", {"/s/2026-01-01_12-02-00.pdf"}, QStringLiteral("/s/2026-01-01_12-02-00.pdf")},
        {"121 seconds does not", {"/s/2026-01-01_11-57-59.pdf"}, std::nullopt},
        {"equal distances: first listed wins",
         {"/s/2026-01-01_12-01-00.pdf", "/s/2026-01-01_11-59-00.pdf"},
         QStringLiteral("/s/2026-01-01_12-01-00.pdf")},
        {"the nearest wins", {"/s/2026-01-01_12-01-40.pdf", "/s/2026-01-01_11-59-50.pdf"},
         QStringLiteral("/s/2026-01-01_11-59-50.pdf")},
        {"another session's own report is never lent", {"/s/2026-01-01_12-00-30.pdf"}, std::nullopt},
        {"unparseable report stems are ignored", {"/s/report.pdf"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionStore::matchPDF(session, c.pdfs, claimed, m_formatter), c.expected) << c.name;

    // A session whose stem is not a time pairs only by exact stem.
    EXPECT_EQ(SessionStore::matchPDF("/s/notes.json", {"/s/2026-01-01_12-00-10.pdf", "/s/notes.pdf"}, claimed,
                                     m_formatter),
              QStringLiteral("/s/notes.pdf"));
    EXPECT_EQ(SessionStore::matchPDF("/s/notes.json", {"/s/2026-01-01_12-00-10.pdf"}, claimed, m_formatter),
              std::nullopt);
}

// The report at 30 seconds matches the second session's stem and so counts as claimed; the session
// at 0 gets nothing. A report added at 60 seconds has no session file, so it is unclaimed. The
// newer session keeps its exact match, and the older one, 60 seconds away, takes the new report.
TEST_F(SessionStoreTest, ListingPairsEachSessionWithItsOwnReport)
{
    // Two sessions 30 seconds apart; only the second has a report. The first must not borrow it, while a
    // report whose session file is gone still pairs with both nearby sessions.
    QDir().mkpath(folder());
    const auto stem = [&](int seconds) {
        return m_store.filenameFormatter().format(utc("2026-02-02T09:00:00Z").addSecs(seconds));
    };
    writeFile(fileIn(stem(0) + ".json"), sessionJson("2026-02-02T09:00:00Z"));
    writeFile(fileIn(stem(30) + ".json"), sessionJson("2026-02-02T09:00:30Z"));
    writeFile(fileIn(stem(30) + ".pdf"), "%PDF");
    QList<SessionRecord> records = test::run(m_store.listRecords());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].pdfPath, fileIn(stem(30) + ".pdf"));
    EXPECT_EQ(records[1].pdfPath, std::nullopt);

    writeFile(fileIn(stem(60) + ".pdf"), "%PDF");
    records = test::run(m_store.listRecords());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].pdfPath, fileIn(stem(30) + ".pdf"));
    EXPECT_EQ(records[1].pdfPath, fileIn(stem(60) + ".pdf"));
}

TEST_F(SessionStoreTest, AFolderOfAnotherUserIsNeitherWrittenNorListedAndTheLogSaysWhy)
{
    // Tests run as root, which may hand a folder to any user: 65534 stands for another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const QDateTime now = utc("2026-03-04T11:00:00Z");
    // Each pass rebuilds the tree and hands only one folder, first the parent and then the
    // sessions folder, to user 65534.
    for (const QString& theirs : {m_root.path() + QStringLiteral("/Ostrevane"), folder()}) {
        SCOPED_TRACE(theirs.toStdString());
        QDir(m_root.path() + QStringLiteral("/Ostrevane")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        // A session they put there would show in the history as the user's own.
        writeFile(fileIn(QStringLiteral("planted.json")), sessionJson("2026-01-01T00:00:00Z"));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);

        // folderProblem names the offending folder, and sessionsDirectory is empty while that
        // problem holds.
        EXPECT_EQ(m_store.folderProblem(), theirs + QStringLiteral(" belongs to another user"));
        EXPECT_FALSE(m_store.sessionsDirectory());
        test::ConsoleCapture console;
        EXPECT_FALSE(m_store.save(now, {Utterance::make(Speaker::Me, QStringLiteral("our price"), now)}, {}, {},
                                  std::nullopt, now));
        EXPECT_EQ(console.lines(), QStringList{QStringLiteral("[SessionStore] session JSON write failed: ") + theirs +
                                               QStringLiteral(" belongs to another user")});
        // The save neither wrote a file nor removed the planted one, and the listing ignores the
        // planted one.
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("planted.json")});
        EXPECT_TRUE(test::run(m_store.listRecords()).isEmpty());
    }
    // The user's own folder again: saved and listed.
    QDir(m_root.path() + QStringLiteral("/Ostrevane")).removeRecursively();
    EXPECT_FALSE(m_store.folderProblem());
    EXPECT_TRUE(m_store.save(now, {Utterance::make(Speaker::Me, QStringLiteral("our price"), now)}, {}, {},
                             std::nullopt, now));
}

// 2000 lines of over 40 characters each, plus keys, timestamps and indentation, exceed the 64 KiB
// limit.
TEST_F(SessionStoreTest, AWritePastTheFileSizeLimitFailsAndLeavesNothingBehind)
{
    const QDateTime now = utc("2026-03-04T11:00:00Z");
    QList<Utterance> lines;
    for (int i = 0; i < 2000; ++i)
        lines.append(Utterance::make(Speaker::Them, QStringLiteral("line %1 of a long meeting about the budget").arg(i), now));
    // The folder check runs before the limit applies, so the single console line expected below
    // comes from the write.
    ASSERT_TRUE(m_store.sessionsDirectory());
    test::ConsoleCapture console;
    {
        // The limit is scoped to this block, so the checks and cleanup that follow run without it.
        const test::FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(m_store.save(now, lines, {}, {}, std::nullopt, now));
    }
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith(QStringLiteral("[SessionStore] session JSON write failed: ")));
    // The message ends with the system's text for a file that exceeds the size limit.
    EXPECT_TRUE(console.lines()[0].endsWith(QStringLiteral(": File too large"))) << console.lines()[0].toStdString();
    // Hidden and System are included so a leftover temporary or partial file would also be caught.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// The zone is two hours ahead of UTC in July, so 08:09:10.700 UTC formats as 10-09-10 with the
// fraction dropped, and parsing returns the whole-second UTC instant.
TEST(SessionFilenameFormatterTest, FormatsAndParsesInItsOwnZone)
{
    const SessionFilenameFormatter formatter(QTimeZone("Europe/Paris"));
    const QDateTime time = utc("2026-07-01T08:09:10.700Z");
    EXPECT_EQ(formatter.format(time), QStringLiteral("2026-07-01_10-09-10"));
    EXPECT_EQ(formatter.parse(QStringLiteral("2026-07-01_10-09-10")), utc("2026-07-01T08:09:10Z"));
    // Rejected stems: plain text, a space in place of the underscore, month 13, and a one-digit
    // seconds field.
    for (const char* bad : {"notes", "2026-07-01 10-09-10", "2026-13-01_10-09-10", "2026-07-01_10-09-1"})
        EXPECT_FALSE(formatter.parse(QString::fromLatin1(bad))) << bad;
}

} // namespace
} // namespace ostrevane

namespace ostrevane {
namespace {

TEST(SessionDateTest, AcceptsOnlyWholeSecondInternetDates)
{
    const QDateTime noon = QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(SessionStore::parseDate(QStringLiteral("2026-03-04T12:00:00Z")), noon);
    // Offsets are applied when parsing: 14:30 at +02:30 and 07:00 at -05:00 are both 12:00 UTC.
    EXPECT_EQ(SessionStore::parseDate(QStringLiteral("2026-03-04T14:30:00+02:30")), noon);
    EXPECT_EQ(SessionStore::parseDate(QStringLiteral("2026-03-04T07:00:00-05:00")), noon);
    // Rejected inputs: fractional seconds, no zone, a space separator, an invalid day, hour 24, an
    // offset without a colon, the basic format, and empty.
    for (const char* bad : {"2026-03-04T12:00:00.5Z", "2026-03-04T12:00:00", "2026-03-04 12:00:00Z", "2026-02-30T12:00:00Z",
                            "2026-03-04T24:00:00Z", "2026-03-04T12:00:00+0200", "20260304T120000Z", ""})
        EXPECT_FALSE(SessionStore::parseDate(QString::fromLatin1(bad))) << bad;
    // Formatting truncates toward the earlier second: 12:00:00.999 is written as 12:00:00Z.
    EXPECT_EQ(SessionStore::formatDate(noon.addMSecs(999)), QStringLiteral("2026-03-04T12:00:00Z"));
    // 23:59:59.900 at UTC+9 is 14:59:59.900 UTC, which truncates to 14:59:59Z.
    EXPECT_EQ(SessionStore::formatDate(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59, 900), QTimeZone("Asia/Tokyo"))),
              QStringLiteral("2026-03-04T14:59:59Z"));
    // One millisecond before the epoch is written as the last whole second before it, so
    // truncation floors rather than moving toward zero.
    EXPECT_EQ(SessionStore::formatDate(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), QStringLiteral("1969-12-31T23:59:59Z"));
}

} // namespace
} // namespace ostrevane
