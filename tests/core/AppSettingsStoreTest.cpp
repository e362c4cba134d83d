// How the settings reach the disk: assignments are read back at once, the file is written once they pause,
// the attached document's text lives in a file of its own, and a settings file that is not a file holds
// nothing up.

#include "core/AppSettings.h"
#include "core/AppSettingsFile.h"
#include "core/AppSettingsWriter.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/MeetingBrief.h"
#include "core/SessionController.h"
#include "records/SessionStore.h"

#include "tests/core/AppStateFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRect>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Counts the times a file is written whole, as QSettings and QSaveFile write: a finished file linked in
// under the name (the first time) or renamed over the one there.
class FileWrites {
public:
    FileWrites(const QString& folder, const QString& name) : m_name(QFile::encodeName(name))
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE), 0);
    }
    ~FileWrites() { ::close(m_fd); }

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_count = 0;
};

QByteArray onDisk(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

TEST(AppSettingsStore, TypingIsReadBackAtOnceAndWrittenOnceTheTypingPauses)
{
    test::AppStateFixture f;
    f.seed("meetingLanguage=German\n");
    auto state = f.make();
    // A long attached document lives beside the settings file, not in it.
    state->brief()->setMeetingAttachmentText(QString(40000, QLatin1Char('x')));
    state->writeSettingsNow();
    EXPECT_LT(QFileInfo(f.settingsPath()).size(), 1000);
    EXPECT_EQ(QFileInfo(f.attachmentTextPath()).size(), 40000);

    FileWrites writes(f.dir.path(), QStringLiteral("Ostrevane.conf"));
    FileWrites attachmentWrites(f.dir.path(), QStringLiteral("Ostrevane.attachment.txt"));
    const QString typed = QStringLiteral("Renewal of the Q3 pilot with Ana and Bo; agree on the budget.");
    for (qsizetype i = 1; i <= typed.size(); ++i) {
        state->brief()->setMeetingContext(typed.left(i));
        ASSERT_EQ(state->settingsStore().value(QStringLiteral("meetingContext")).toString(), typed.left(i));
        QTest::qWait(15); // a fast typist
    }
    EXPECT_EQ(writes.count(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return writes.count() == 1; }, 3s))
        << writes.count() << "\n" << onDisk(f.settingsPath()).toStdString();
    QTest::qWait(800);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(attachmentWrites.count(), 0);
    EXPECT_TRUE(onDisk(f.settingsPath()).contains(typed.toUtf8()));
    EXPECT_TRUE(onDisk(f.settingsPath()).contains("meetingLanguage=German"));

    // The next launch finds all of it.
    state.reset();
    auto relaunched = f.make();
    EXPECT_EQ(relaunched->brief()->meetingContext(), typed);
    EXPECT_EQ(relaunched->brief()->meetingAttachmentText().size(), 40000);
}

TEST(AppSettingsStore, WhatAnotherProgramPutsInTheFileWhileTheProgramRunsIsKept)
{
    test::AppStateFixture f;
    f.seed("meetingLanguage=German\nmeetingTopic=Pricing\nsummaryLanguage=English\ntranslationLanguage=French\n"
           "stealthMode=true\nmeetingAttachmentText=Old body\n");
    auto state = f.make();
    state->settings()->setTranslationEnabled(true);
    state->writeSettingsNow();

    // The user, in an editor: adds the relay, edits three settings and removes one.
    QByteArray edited = onDisk(f.settingsPath());
    ASSERT_TRUE(edited.endsWith("\n")) << edited.toStdString();
    edited.replace("meetingTopic=Pricing", "meetingTopic=Renewal")
        .replace("summaryLanguage=English", "summaryLanguage=Dutch")
        .replace("translationLanguage=French", "translationLanguage=Spanish")
        .replace("stealthMode=true\n", "");
    edited += "relayURL=https://relay.example.org\n";
    {
        QFile file(f.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(edited), edited.size());
    }

    // The program then changes settings of its own: its assignments win (also one of the value it held
    // before), the attached text leaves the settings for its own file, and the rest is as the user left it.
    state->settings()->setMeetingLanguage(QStringLiteral("French"));
    state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
    state->settings()->setTranslationLanguage(QStringLiteral("French"));
    state->brief()->setMeetingAttachmentText(QStringLiteral("New body"));
    const QVariantMap stored = f.stored(*state);
    EXPECT_EQ(stored.value(QStringLiteral("meetingLanguage")).toString(), QStringLiteral("French"));
    EXPECT_EQ(stored.value(QStringLiteral("relayURL")).toString(), QStringLiteral("https://relay.example.org"));
    EXPECT_EQ(stored.value(QStringLiteral("meetingTopic")).toString(), QStringLiteral("Renewal"));
    EXPECT_EQ(stored.value(QStringLiteral("summaryLanguage")).toString(), QStringLiteral("Polish"));
    EXPECT_EQ(stored.value(QStringLiteral("translationLanguage")).toString(), QStringLiteral("French"));
    EXPECT_EQ(stored.value(QStringLiteral("translationEnabled")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(stored.contains(QStringLiteral("stealthMode")));
    EXPECT_FALSE(onDisk(f.settingsPath()).contains("meetingAttachmentText")) << onDisk(f.settingsPath()).toStdString();
    // The store reads what the file holds, as it did with QSettings' own writer.
    EXPECT_EQ(state->settingsStore().value(QStringLiteral("relayURL")).toString(),
              QStringLiteral("https://relay.example.org"));
    EXPECT_FALSE(state->settingsStore().contains(QStringLiteral("stealthMode")));

    // A file changed again with nothing new from the program is left as its editor wrote it.
    const QByteArray rewritten = "; the user's own layout\n[General]\nrelayURL=https://relay.example.org\n";
    {
        QFile file(f.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(rewritten), rewritten.size());
    }
    state->writeSettingsNow();
    EXPECT_EQ(onDisk(f.settingsPath()), rewritten);

    state.reset();
    auto relaunched = f.make();
    EXPECT_EQ(relaunched->settingsStore().value(QStringLiteral("relayURL")).toString(),
              QStringLiteral("https://relay.example.org"));
}

TEST(AppSettingsStore, ChangesThatKeepComingAreWrittenNowAndThenAndEveryChangeThroughTheStoreWaits)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    const std::unique_ptr<QSettings> opened = AppSettingsFile::open(path).store;
    QSettings& store = *opened;
    AppSettingsWriter::Timing timing;
    timing.quiet = 200ms;
    timing.longest = 600ms;
    AppSettingsWriter* writer = AppSettingsWriter::attach(store, timing);
    EXPECT_EQ(AppSettingsWriter::attach(store), writer);
    FileWrites writes(dir.path(), QStringLiteral("Ostrevane.conf"));

    // Assignments every 50 ms for 2.1 s: never a pause, yet written at least every 600 ms (and each write may take a
    // while on a loaded machine before the next 600 ms begin).
    QElapsedTimer typing;
    typing.start();
    int value = 0;
    while (typing.elapsed() < 2100) {
        store.setValue(QStringLiteral("meetingTopic"), ++value);
        AppSettingsWriter::noteChange(store);
        QTest::qWait(50);
    }
    const int during = writes.count();
    EXPECT_GE(during, 2);
    EXPECT_LE(during, 5);
    ASSERT_TRUE(test::waitUntil([&] { return !writer->hasPendingWrite(); }, 2s));
    EXPECT_TRUE(onDisk(path).contains(QByteArray("meetingTopic=") + QByteArray::number(value)));

    // Written straight into the store, as a panel saves its frame while it is dragged: coalesced as well.
    const int before = writes.count();
    QElapsedTimer dragging;
    dragging.start();
    for (int x = 0; x < 40; ++x) {
        store.setValue(QStringLiteral("hudFrame"), QStringLiteral("%1 20 440 180").arg(x));
        QTest::qWait(5);
    }
    // At most one write for each quiet period the drag lasted, and the last frame on disk.
    const qint64 dragMs = dragging.elapsed();
    ASSERT_TRUE(test::waitUntil([&] { return onDisk(path).contains("hudFrame=39 20 440 180"); }, 3s));
    EXPECT_LE(writes.count() - before, 2 + dragMs / 200) << dragMs << " ms";
    EXPECT_LT(writes.count() - before, 20);

    // Flushing writes what waits at once, and nothing when nothing does.
    store.setValue(QStringLiteral("meetingTopic"), QStringLiteral("now"));
    writer->flush();
    EXPECT_TRUE(onDisk(path).contains("meetingTopic=now"));
    const int flushed = writes.count();
    writer->flush();
    EXPECT_EQ(writes.count(), flushed);
}

TEST(AppSettingsStore, TheAttachedTextMovesFromTheSettingsToItsOwnFileAtItsNextAssignment)
{
    test::AppStateFixture f;
    f.seed("meetingAttachmentName=a.txt\nmeetingAttachmentText=Old body\n");
    auto state = f.make();
    EXPECT_EQ(state->brief()->meetingAttachmentText(), QStringLiteral("Old body"));
    EXPECT_EQ(MeetingBrief::attachmentTextPath(state->settingsStore()), f.attachmentTextPath());
    state->writeSettingsNow();
    EXPECT_TRUE(onDisk(f.settingsPath()).contains("meetingAttachmentText=Old body")); // loading writes nothing
    EXPECT_FALSE(QFile::exists(f.attachmentTextPath()));

    state->brief()->setMeetingAttachmentText(QStringLiteral("New body \u00e9"));
    state->writeSettingsNow();
    EXPECT_FALSE(onDisk(f.settingsPath()).contains("meetingAttachmentText"));
    EXPECT_EQ(QString::fromUtf8(onDisk(f.attachmentTextPath())), QStringLiteral("New body \u00e9"));
    state.reset();
    EXPECT_EQ(f.make()->brief()->meetingAttachmentText(), QStringLiteral("New body \u00e9"));

    // Something other than a file in its place is neither read (a pipe would hold the launch) nor lost.
    ASSERT_TRUE(QFile::remove(f.attachmentTextPath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.attachmentTextPath()).constData(), 0600), 0);
    test::ConsoleCapture console;
    auto withPipe = f.make();
    EXPECT_EQ(withPipe->brief()->meetingAttachmentText(), QString());
    withPipe->brief()->setMeetingAttachmentText(QStringLiteral("Kept"));
    EXPECT_EQ(f.stored(*withPipe).value(QStringLiteral("meetingAttachmentText")).toString(), QStringLiteral("Kept"));
    withPipe.reset();
    EXPECT_EQ(f.make()->brief()->meetingAttachmentText(), QStringLiteral("Kept"));
    EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("is a named pipe")));
}

TEST(AppSettingsStore, ASettingsFileThatIsNotAFileIsSaidAndTheProgramRunsWithTheDefaults)
{
    struct Case {
        const char* what;
        std::function<int(const QByteArray&)> make;
        QString kind;
        std::function<bool(const QString&)> stillThere;
    };
    const Case cases[] = {
        {"a named pipe", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600); },
         QStringLiteral("a named pipe"),
         [](const QString& path) {
             struct stat info {};
             return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
         }},
        {"a folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0700); }, QStringLiteral("a folder"),
         [](const QString& path) { return QFileInfo(path).isDir() && QDir(path).isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::AppStateFixture f;
        const QString config = f.dir.filePath(QStringLiteral("config"));
        ScopedEnvironment configHome("XDG_CONFIG_HOME", config);
        const QString path = config + QStringLiteral("/dunmorra/Ostrevane.conf");
        ASSERT_EQ(AppSettingsFile::userPath(), path);
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/dunmorra")));
        ASSERT_EQ(c.make(QFile::encodeName(path)), 0);

        // Should the pipe be opened after all, a writer comes along later so the test fails rather than hangs.
        std::atomic<bool> made{false};
        std::thread unblock([&] {
            for (int i = 0; i < 60 && !made; ++i)
                std::this_thread::sleep_for(50ms);
            if (!made) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        test::ConsoleCapture console;
        f.userSettings = true;
        QElapsedTimer opening;
        opening.start();
        auto state = f.make();
        EXPECT_LT(opening.elapsed(), 2500);

        EXPECT_EQ(state->settings()->summaryLanguage(), QStringLiteral("English"));
        const QString problem = path + QStringLiteral(" is ") + c.kind + QStringLiteral(", not a settings file");
        EXPECT_TRUE(console.lines().join(u'\n').contains(
            QStringLiteral("[AppState] settings: ") + problem +
            QStringLiteral(": running with the default settings; changes are not saved")))
            << console.lines().join(u'\n').toStdString();
        // The settings' own trouble, not a session's: Clear leaves it where it is.
        const QString said = problem + QStringLiteral(". Ostrevane runs with the default settings until it is moved away.");
        EXPECT_EQ(state->settings()->fileProblem(), said);
        EXPECT_FALSE(state->session()->lastError());
        state->clearSession();
        EXPECT_EQ(state->settings()->fileProblem(), said);

        // Settings still work for this run; what is in the file's place is left as it was.
        state->settings()->setSummaryLanguage(QStringLiteral("German"));
        EXPECT_EQ(state->settings()->summaryLanguage(), QStringLiteral("German"));
        // Quitting writes what waits, and the store goes, at once: nothing waits on what is in the file's place.
        QElapsedTimer quitting;
        quitting.start();
        state->writeSettingsNow();
        EXPECT_EQ(state->settings()->fileProblem(), said) << "a store kept elsewhere is written, and still not saved";
        state.reset();
        made = true;
        unblock.join();
        EXPECT_LT(quitting.elapsed(), 500);
        EXPECT_TRUE(c.stillThere(path));
    }
}

TEST(AppSettingsStore, AWriteThatFailsIsSaidOnceInTheLogAndOnTheSettingsUntilOneSucceeds)
{
    test::AppStateFixture f;
    // The settings file's folder cannot be made: a file stands in its place.
    const QString folder = f.dir.filePath(QStringLiteral("blocked"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder + QStringLiteral("/Ostrevane.conf");
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    services.keyStore = f.keyStore;
    services.recognizerFactory = f.recognizerFactory;
    ServiceEndpoints closed;
    closed.openRouter = closed.anthropic = closed.deepgram = QUrl(QStringLiteral("http://127.0.0.1:9"));
    services.endpoints = closed;
    SessionStore sessions(f.dir.path());
    services.sessionStore = &sessions;
    AppState state(std::move(services));
    EXPECT_EQ(state.settings()->fileProblem(), QString());
    QSignalSpy problemChanged(state.settings(), &AppSettings::fileProblemChanged);

    test::ConsoleCapture console;
    state.settings()->setStealthMode(true);
    state.writeSettingsNow();
    state.settings()->setStealthMode(false);
    state.writeSettingsNow();
    const QString said = QStringLiteral("[AppState] settings could not be written to ") + path + QStringLiteral(" (") +
                         folder + QStringLiteral(" is not a folder)");
    EXPECT_EQ(console.lines().count(said), 1) << console.lines().join(u'\n').toStdString();
    EXPECT_EQ(state.settings()->fileProblem(),
              QStringLiteral("Changes could not be written to ") + path + QStringLiteral("."));
    EXPECT_EQ(problemChanged.count(), 1);
    EXPECT_FALSE(state.session()->lastError()) << "not a session's error";
    state.clearSession();
    EXPECT_FALSE(state.settings()->fileProblem().isEmpty());
    EXPECT_FALSE(state.settings()->stealthMode()); // the values themselves hold for this run

    // The folder can be made again: the next write goes through and the problem is over.
    ASSERT_TRUE(QFile::remove(folder));
    state.settings()->setStealthMode(true);
    state.writeSettingsNow();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(state.settings()->fileProblem(), QString());
    EXPECT_EQ(problemChanged.count(), 2);

    // Each write is judged by its own result: the ones that follow reach the disk and say nothing.
    for (const QString& language : {QStringLiteral("German"), QStringLiteral("French"), QStringLiteral("Polish"),
                                    QStringLiteral("Korean")}) {
        state.settings()->setSummaryLanguage(language);
        state.writeSettingsNow();
        EXPECT_TRUE(onDisk(path).contains("summaryLanguage=" + language.toUtf8())) << language.toStdString();
        EXPECT_EQ(state.settings()->fileProblem(), QString()) << language.toStdString();
    }
    EXPECT_EQ(problemChanged.count(), 2);
    EXPECT_EQ(console.lines().count(said), 1);

    // Failing again is said again, once.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    state.settings()->setSummaryLanguage(QStringLiteral("Dutch"));
    state.writeSettingsNow();
    EXPECT_EQ(state.settings()->fileProblem(),
              QStringLiteral("Changes could not be written to ") + path + QStringLiteral("."));
    EXPECT_EQ(console.lines().count(said), 2);
}

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// What a symbolic link says, as it was made.
QString linkText(const QString& path)
{
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(text, length));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(AppSettingsStore, TheSettingsAndTheAttachedTextAreTheUsersAloneNewOrLeftByAnEarlierVersion)
{
    const mode_t oldUmask = ::umask(0022);
    QTemporaryDir dir;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "left open by an earlier version" : "first launch");
        const QString folder = dir.filePath(earlier ? QStringLiteral("old/dunmorra") : QStringLiteral("new/dunmorra"));
        const QString path = folder + QStringLiteral("/Ostrevane.conf");
        const QString attachment = folder + QStringLiteral("/Ostrevane.attachment.txt");
        if (earlier) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            writeBytes(path, "[General]\nmeetingTopic=Pricing\n");
            writeBytes(attachment, "Revenue up.");
        }
        {
            AppSettingsFile::Opened opened = AppSettingsFile::open(path);
            ASSERT_FALSE(opened.problem);
            AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
            MeetingBrief brief(*opened.store, {});
            EXPECT_EQ(brief.meetingTopic(), earlier ? QStringLiteral("Pricing") : QString());
            EXPECT_EQ(brief.meetingAttachmentText(), earlier ? QStringLiteral("Revenue up.") : QString());
            EXPECT_EQ(modeOf(folder), mode_t(0700));
            brief.setMeetingContext(QStringLiteral("Renewal of the pilot"));
            brief.setMeetingAttachmentText(QStringLiteral("Costs down."));
            writer->flush();
        }
        EXPECT_EQ(modeOf(folder), mode_t(0700));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(modeOf(attachment), mode_t(0600));
        EXPECT_TRUE(onDisk(path).contains("meetingContext=Renewal of the pilot"));
        EXPECT_EQ(onDisk(attachment), "Costs down.");
    }
    ::umask(oldUmask);
}

TEST(AppSettingsStore, TheAttachedTextIsNeverWrittenThroughALink)
{
    test::AppStateFixture f;
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("notes.txt"));
    writeBytes(victim, "the user's own notes");
    const QString missing = outside.filePath(QStringLiteral("made-by-a-link"));
    for (const QString& target : {victim, missing}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(f.attachmentTextPath());
        ASSERT_TRUE(QFile::link(target, f.attachmentTextPath()));
        auto state = f.make();
        test::ConsoleCapture console;
        state->brief()->setMeetingAttachmentText(QStringLiteral("Revenue up."));
        EXPECT_FALSE(QFileInfo(f.attachmentTextPath()).isSymLink());
        EXPECT_EQ(onDisk(f.attachmentTextPath()), "Revenue up.");
        EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral(" was a symbolic link: replaced by a file of its own")))
            << console.lines().join(u'\n').toStdString();
    }
    EXPECT_EQ(onDisk(victim), "the user's own notes");
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(AppSettingsStore, TheAttachedTextKeptInTheSettingsIsBoundedInCharactersToo)
{
    test::AppStateFixture f;
    const QString million = QStringLiteral("0123456789").repeated(100000);
    const QString cut = million.left(40000) +
                        QStringLiteral("\n\n[\u2026document truncated at 40000 chars; full file is 1000000 chars]");
    // Left in the settings by an earlier version.
    f.seed("meetingAttachmentText=" + million.toLatin1() + "\n");
    {
        auto state = f.make();
        EXPECT_TRUE(state->brief()->meetingAttachmentText() == cut) << state->brief()->meetingAttachmentText().size();
    }
    // Assigned: kept, and written beside the settings, bounded the same way; a text cut before stays as it is.
    QFile::remove(f.settingsPath());
    auto state = f.make();
    state->brief()->setMeetingAttachmentText(million);
    EXPECT_TRUE(state->brief()->meetingAttachmentText() == cut);
    EXPECT_TRUE(QString::fromUtf8(onDisk(f.attachmentTextPath())) == cut);
    state->brief()->setMeetingAttachmentText(cut);
    EXPECT_TRUE(state->brief()->meetingAttachmentText() == cut);
    state.reset();
    EXPECT_TRUE(f.make()->brief()->meetingAttachmentText() == cut);
}

TEST(AppSettingsStore, AHugeAttachedTextFileIsReadNoFurtherThanTheBriefKeeps)
{
    test::AppStateFixture f;
    const auto launch = [&f] {
        test::ConsoleCapture console;
        auto state = f.make();
        return std::make_pair(state->brief()->meetingAttachmentText(), console.lines().join(u'\n'));
    };
    const QString note = QStringLiteral("\n\n[\u2026document truncated at 40000 chars; the saved text is %1 bytes]");

    // 300 MB: a few words, then a hole the file system fills with nothing. Only the start is read.
    {
        const QByteArray words = QByteArray("word ").repeated(20000);
        writeBytes(f.attachmentTextPath(), words);
        ASSERT_EQ(::truncate(QFile::encodeName(f.attachmentTextPath()).constData(), 300'000'000), 0);
        const auto [text, log] = launch();
        EXPECT_TRUE(text == QString::fromLatin1(words.left(40000)) + note.arg(300'000'000))
            << text.size() << " " << text.right(80).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("is 300000000 bytes, more than the brief keeps: its first 40000 "
                                                "characters are used")))
            << log.toStdString();
    }
    // Characters of many code points each (a family of four, 25 bytes): still 40,000 whole ones, and a cut
    // through the middle of one is not an error.
    {
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        const QByteArray bytes = family.repeated(60000).toUtf8();
        writeBytes(f.attachmentTextPath(), bytes);
        const auto [text, log] = launch();
        EXPECT_TRUE(text == family.repeated(40000) + note.arg(bytes.size()))
            << text.size() << " " << text.right(80).toStdString();
    }
    // A megabyte of text, within what is read: still the first 40,000 characters, not a million.
    {
        const QByteArray megabyte = QByteArray("0123456789").repeated(100000);
        writeBytes(f.attachmentTextPath(), megabyte);
        const auto [text, log] = launch();
        EXPECT_TRUE(text == QString::fromLatin1(megabyte.left(40000)) + note.arg(1'000'000))
            << text.size() << " " << text.right(80).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("holds more than the brief keeps: its first 40000 characters are used")))
            << log.toStdString();
    }
    // A file the brief wrote itself, at its largest, comes back whole.
    {
        const QString kept = QStringLiteral("\u00e9").repeated(40000) +
                             QStringLiteral("\n\n[\u2026document truncated at 40000 chars; full file is 90000 chars]");
        writeBytes(f.attachmentTextPath(), kept.toUtf8());
        EXPECT_TRUE(launch().first == kept);
    }
    // Bytes that are not UTF-8 are not taken for text.
    {
        writeBytes(f.attachmentTextPath(), QByteArray("Revenue \xFF up."));
        const auto [text, log] = launch();
        EXPECT_EQ(text, QString());
        EXPECT_TRUE(log.contains(QStringLiteral("is not UTF-8 text: not used"))) << log.toStdString();
    }
}

namespace {

// A 64 MB file system of this test's own (tmpfs, mounted in a mount namespace of this thread's own so the
// machine's mounts are untouched), as a small disk that can be filled; not mounted where this process may
// not mount.
class SmallDisk {
public:
    SmallDisk()
    {
        if (::geteuid() != 0 || !m_mountPoint.isValid() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        m_mounted = ::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", 0, "size=64m,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_mountPoint.path(); }

    // Fills the disk until only `bytes` are free.
    void leaveFree(qint64 bytes)
    {
        freeAll();
        struct statvfs disk {};
        ASSERT_EQ(::statvfs(QFile::encodeName(path()).constData(), &disk), 0);
        qint64 toFill = qint64(disk.f_bavail) * qint64(disk.f_frsize) - bytes;
        QFile filler(fillerPath());
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'f');
        while (toFill > 0) {
            const qint64 n = std::min<qint64>(toFill, block.size());
            ASSERT_EQ(filler.write(block.constData(), n), n);
            toFill -= n;
        }
        filler.close();
        ASSERT_EQ(::statvfs(QFile::encodeName(path()).constData(), &disk), 0);
        ASSERT_EQ(qint64(disk.f_bavail) * qint64(disk.f_frsize), bytes);
    }
    void freeAll() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return path() + QStringLiteral("/filler"); }

    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
};

// The state over the settings file at `path`, as the program opens the user's.
std::unique_ptr<AppState> stateOver(test::AppStateFixture& f, const QString& path)
{
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    services.keyStore = f.keyStore;
    services.recognizerFactory = f.recognizerFactory;
    ServiceEndpoints closed;
    closed.openRouter = closed.anthropic = closed.deepgram = QUrl(QStringLiteral("http://127.0.0.1:9"));
    services.endpoints = closed;
    if (!f.sessionStore)
        f.sessionStore.emplace(f.dir.path());
    services.sessionStore = &*f.sessionStore;
    return std::make_unique<AppState>(std::move(services));
}

// A long meeting context, about 100 kB.
QString longContext()
{
    return QStringLiteral("Renewal of the Q3 pilot with Ana and Bo; agree on budget, timeline and owners. ").repeated(1300);
}

// Settings that put a long context before other keys in the file: a cut file would lose those.
QByteArray writeLongSettings(test::AppStateFixture& f, const QString& path)
{
    auto state = stateOver(f, path);
    state->brief()->setMeetingTopic(QStringLiteral("Pricing"));
    state->brief()->setMeetingContext(longContext());
    state->settings()->setTranslationLanguage(QStringLiteral("German"));
    state->writeSettingsNow();
    return onDisk(path);
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(AppSettingsStore, OnANearlyFullDiskTheOldFileStaysWholeAndTheFailureIsSaid)
{
    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "needs to mount a small file system (root, in a mount namespace of its own)";
    const QString folder = disk.path() + QStringLiteral("/dunmorra");
    const QString path = folder + QStringLiteral("/Ostrevane.conf");
    for (const int freeKilobytes : {16, 48, 96}) {
        SCOPED_TRACE(freeKilobytes);
        disk.freeAll();
        QFile::remove(path);
        test::AppStateFixture f;
        const QByteArray whole = writeLongSettings(f, path);
        ASSERT_GT(whole.size(), 100'000);

        auto state = stateOver(f, path);
        QSignalSpy problemChanged(state->settings(), &AppSettings::fileProblemChanged);
        disk.leaveFree(freeKilobytes * 1024);
        test::ConsoleCapture console;
        state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
        state->writeSettingsNow();

        // The file on disk is the old one, whole, and nothing else is left beside it.
        EXPECT_TRUE(onDisk(path) == whole) << onDisk(path).size() << " bytes";
        EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("Ostrevane.conf")});
        EXPECT_EQ(state->settings()->fileProblem(),
                  QStringLiteral("Changes could not be written to ") + path + QStringLiteral("."));
        EXPECT_EQ(problemChanged.count(), 1);
        EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings could not be written to ") + path +
                                             QStringLiteral(" (No space left on device)")))
            << console.lines().join(u'\n').toStdString();
        // The next launch reads it all.
        {
            auto relaunched = stateOver(f, path);
            EXPECT_EQ(relaunched->brief()->meetingTopic(), QStringLiteral("Pricing"));
            EXPECT_TRUE(relaunched->brief()->meetingContext() == longContext());
            EXPECT_EQ(relaunched->settings()->translationLanguage(), QStringLiteral("German"));
        }

        // Room again: the change waiting is written, and the failure is over.
        disk.freeAll();
        state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
        state->writeSettingsNow();
        EXPECT_EQ(state->settings()->fileProblem(), QString());
        EXPECT_TRUE(onDisk(path).contains("meetingTopic=Renewal"));
        EXPECT_TRUE(onDisk(path).contains("translationLanguage=German"));
    }
}

TEST(AppSettingsStore, AWritePastTheFileSizeLimitFailsLeavesNothingBehindAndIsSaid)
{
    test::AppStateFixture f;
    const QByteArray whole = writeLongSettings(f, f.settingsPath());
    auto state = f.make();
    test::ConsoleCapture console;
    {
        const test::FileSizeLimit limit(64 * 1024);
        state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
        state->writeSettingsNow();
    }
    EXPECT_TRUE(onDisk(f.settingsPath()) == whole);
    EXPECT_EQ(filesIn(f.dir.path()), QStringList{QStringLiteral("Ostrevane.conf")});
    EXPECT_EQ(state->settings()->fileProblem(),
              QStringLiteral("Changes could not be written to ") + f.settingsPath() + QStringLiteral("."));
    EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings could not be written to ") +
                                         f.settingsPath() + QStringLiteral(" (File too large)")))
        << console.lines().join(u'\n').toStdString();
}

TEST(AppSettingsStore, AProcessUnderAFileSizeLimitOutlivesTheWriteAndSaysItFailed)
{
    // The process as a user's shell starts it: SIGXFSZ at its default, which ends a process whose write
    // goes past its limit unless the process has set it aside.
    struct Case {
        const char* what;
        QStringList extra;
        bool survives;
    };
    for (const Case& c : {Case{"the program's start", {}, true},
                          Case{"a start that leaves SIGXFSZ as it is", {QStringLiteral("--as-before")}, false}}) {
        SCOPED_TRACE(c.what);
        test::AppStateFixture f;
        const QByteArray whole = writeLongSettings(f, f.settingsPath());
        QProcess child;
        child.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 64 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(OSTREVANE_SETTINGS_WRITER_CHILD),
                    QStringList{f.settingsPath(), QStringLiteral("100000")} + c.extra);
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (c.survives) {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_EQ(child.exitCode(), 0);
            EXPECT_TRUE(output.contains(QStringLiteral("[AppState] settings could not be written to ") +
                                        f.settingsPath() + QStringLiteral(" (File too large)")))
                << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("settings: Changes could not be written to ") + f.settingsPath() +
                                        QStringLiteral(".")))
                << output.toStdString();
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "the limit did not bite: " << output.toStdString();
        }
        // Either way the file is the old one, whole; only a process that lived removed its temporary file.
        EXPECT_TRUE(onDisk(f.settingsPath()) == whole);
        if (c.survives) {
            EXPECT_EQ(filesIn(f.dir.path()), QStringList{QStringLiteral("Ostrevane.conf")});
        }
    }
}

TEST(AppSettingsStore, SettingsInAFolderOfAnotherUserAreNeitherReadNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // Another user's settings: the relay and a brief of their choosing.
    const QByteArray theirs = "[General]\nrelayURL=http://127.0.0.1:9/theirs\nmeetingTopic=Theirs\n";
    struct Case {
        const char* what;
        QString owned; // below the config home
    };
    for (const Case& c : {Case{"the config home", QString()}, Case{"the settings folder", QStringLiteral("/dunmorra")},
                          Case{"the settings file", QStringLiteral("/dunmorra/Ostrevane.conf")}}) {
        SCOPED_TRACE(c.what);
        test::AppStateFixture f;
        const QString config = f.dir.filePath(QStringLiteral("config"));
        ScopedEnvironment configHome("XDG_CONFIG_HOME", config);
        const QString path = config + QStringLiteral("/dunmorra/Ostrevane.conf");
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/dunmorra")));
        writeBytes(path, theirs);
        writeBytes(config + QStringLiteral("/dunmorra/Ostrevane.attachment.txt"), "Their document.");
        const QString owned = config + c.owned;
        ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);

        test::ConsoleCapture console;
        f.userSettings = true;
        auto state = f.make();
        EXPECT_EQ(state->brief()->meetingTopic(), QString());
        EXPECT_EQ(state->brief()->meetingAttachmentText(), QString());
        const QString problem = owned + QStringLiteral(" belongs to another user");
        EXPECT_EQ(state->settings()->fileProblem(),
                  problem + QStringLiteral(". Ostrevane runs with the default settings until it is moved away."));
        EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings: ") + problem +
                                             QStringLiteral(": running with the default settings; changes are not saved")))
            << console.lines().join(u'\n').toStdString();

        state->brief()->setMeetingTopic(QStringLiteral("Ours"));
        state->brief()->setMeetingAttachmentText(QStringLiteral("Our document."));
        state->writeSettingsNow();
        state.reset();
        EXPECT_EQ(onDisk(path), theirs);
        EXPECT_EQ(onDisk(config + QStringLiteral("/dunmorra/Ostrevane.attachment.txt")), "Their document.");
    }
}

TEST(AppSettingsStore, ASettingsFileThatIsALinkIsWrittenIntoTheFileItPointsToAndStaysALink)
{
    // A dotfiles set-up: the settings file is a link into a folder kept elsewhere.
    struct Case {
        const char* what;
        QString link;           // what the settings file's link says, relative to the settings folder
        bool targetThere;       // the file it points to is there before the first launch
        QString secondLink = {}; // a link in the dotfiles folder the first one points to, to the file
    };
    const Case cases[] = {
        {"an absolute link", QString(), true},
        {"a relative link", QStringLiteral("dotfiles/ostrevane/Ostrevane.conf"), true},
        {"a link to a link", QStringLiteral("dotfiles/current.conf"), true, QStringLiteral("ostrevane/Ostrevane.conf")},
        {"a link to a file not there yet", QStringLiteral("dotfiles/ostrevane/Ostrevane.conf"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::AppStateFixture f;
        const QString dotfiles = f.dir.filePath(QStringLiteral("dotfiles"));
        const QString target = dotfiles + QStringLiteral("/ostrevane/Ostrevane.conf");
        ASSERT_TRUE(QDir().mkpath(dotfiles + QStringLiteral("/ostrevane")));
        if (c.targetThere)
            writeBytes(target, "[General]\nmeetingLanguage=German\n");
        const QString link = c.link.isEmpty() ? target : c.link;
        ASSERT_EQ(::symlink(QFile::encodeName(link).constData(), QFile::encodeName(f.settingsPath()).constData()), 0);
        if (!c.secondLink.isEmpty()) {
            ASSERT_EQ(::symlink(QFile::encodeName(c.secondLink).constData(),
                                QFile::encodeName(dotfiles + QStringLiteral("/current.conf")).constData()),
                      0);
        }

        test::ConsoleCapture console;
        auto state = f.make();
        EXPECT_EQ(state->settings()->fileProblem(), QString());
        EXPECT_EQ(state->settings()->meetingLanguage(),
                  c.targetThere ? QStringLiteral("German") : QStringLiteral("Multi"));
        state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
        state->brief()->setMeetingAttachmentText(QStringLiteral("Revenue up."));
        state->writeSettingsNow();

        // The links are as the user made them; the file at their end holds the change, whole and private,
        // with nothing left beside it; the attached text is kept beside the link, in the settings folder.
        EXPECT_EQ(linkText(f.settingsPath()), link);
        EXPECT_TRUE(onDisk(target).contains("summaryLanguage=Polish")) << onDisk(target).toStdString();
        EXPECT_EQ(onDisk(target).contains("meetingLanguage=German"), c.targetThere);
        EXPECT_EQ(modeOf(target), mode_t(0600));
        EXPECT_EQ(filesIn(dotfiles + QStringLiteral("/ostrevane")), QStringList{QStringLiteral("Ostrevane.conf")});
        EXPECT_EQ(onDisk(f.attachmentTextPath()), "Revenue up.");
        EXPECT_FALSE(console.lines().join(u'\n').contains(QStringLiteral("symbolic link")))
            << console.lines().join(u'\n').toStdString();

        state.reset();
        EXPECT_TRUE(QFileInfo(f.settingsPath()).isSymLink());
        EXPECT_EQ(f.make()->settings()->summaryLanguage(), QStringLiteral("Polish"));
    }
}

TEST(AppSettingsStore, ASettingsLinkToWhatAnotherUserOwnsIsNeitherReadNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const QByteArray theirs = "[General]\nrelayURL=http://127.0.0.1:9/theirs\nmeetingTopic=Theirs\n";
    struct Case {
        const char* what;
        QString owned; // below the folder the link points into
        bool pointedThereLater; // the link points to a file of the user's own at launch
    };
    for (const Case& c : {Case{"a link to a file of another user", QStringLiteral("/Ostrevane.conf"), false},
                          Case{"a link into a folder of another user", QString(), false},
                          Case{"a link pointed into a folder of another user while the program runs", QString(), true}}) {
        SCOPED_TRACE(c.what);
        test::AppStateFixture f;
        const QString folder = f.dir.filePath(QStringLiteral("shared/theirs"));
        const QString target = folder + QStringLiteral("/Ostrevane.conf");
        ASSERT_TRUE(QDir().mkpath(folder));
        writeBytes(target, theirs);
        const QString owned = folder + c.owned;
        ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        const QString ours = f.dir.filePath(QStringLiteral("ours.conf"));
        writeBytes(ours, "[General]\nmeetingTopic=Ours\n");
        ASSERT_TRUE(QFile::link(c.pointedThereLater ? ours : target, f.settingsPath()));

        test::ConsoleCapture console;
        auto state = f.make();
        const QString problem = owned + QStringLiteral(" belongs to another user");
        if (c.pointedThereLater) {
            EXPECT_EQ(state->brief()->meetingTopic(), QStringLiteral("Ours"));
            ASSERT_TRUE(QFile::remove(f.settingsPath()));
            ASSERT_TRUE(QFile::link(target, f.settingsPath()));
        } else {
            EXPECT_EQ(state->brief()->meetingTopic(), QString());
            EXPECT_EQ(state->settings()->fileProblem(),
                      problem + QStringLiteral(". Ostrevane runs with the default settings until it is moved away."));
        }
        state->brief()->setMeetingTopic(QStringLiteral("Changed"));
        state->writeSettingsNow();
        if (c.pointedThereLater) {
            EXPECT_EQ(state->settings()->fileProblem(),
                      QStringLiteral("Changes could not be written to ") + target + QStringLiteral("."));
            EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings could not be written to ") + target +
                                                 QStringLiteral(" (") + problem + QStringLiteral(")")))
                << console.lines().join(u'\n').toStdString();
        }
        state.reset();
        EXPECT_EQ(onDisk(target), theirs);
        EXPECT_TRUE(QFileInfo(f.settingsPath()).isSymLink());
    }
}

TEST(AppSettingsStore, TheFileIsWrittenInTheFormQSettingsReadsBack)
{
    test::AppStateFixture f;
    // Values of every form a store can hold, and texts that need QSettings' quoting and escapes.
    const QVariantMap values{
        {QStringLiteral("meetingTopic"), QStringLiteral("  Pricing, \"Q3\"; = plan  ")},
        {QStringLiteral("meetingContext"), QStringLiteral("line one\nline two\ttab \\ back\r\x01\x7f" "a \u00e9\u4e2d \U0001F1EB\U0001F1F7")},
        {QStringLiteral("meetingParticipants"), QStringLiteral("@Ana")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("stealthMode"), true},
        {QStringLiteral("count"), 42},
        {QStringLiteral("ratio"), 0.25},
        {QStringLiteral("windowFrames/OstrevaneSuggestionHUD"), QStringLiteral("20 40 440 180")},
        {QStringLiteral("General/odd key \u00e9"), QStringLiteral("x")},
        {QStringLiteral("rect"), QRect(1, 2, 3, 4)},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff raw", 8)},
        {QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral("@d")}},
        {QStringLiteral("date"), QDateTime(QDate(2026, 3, 4), QTime(11, 0), Qt::UTC)},
    };
    {
        AppSettingsFile::Opened opened = AppSettingsFile::open(f.settingsPath());
        AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            opened.store->setValue(it.key(), it.value());
        writer->flush();
    }
    // QSettings itself (as earlier versions, and any other reader of the file) reads the same values.
    const QSettings reader(f.settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(reader.allKeys().size(), values.size()) << reader.allKeys().join(u' ').toStdString();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        QVariant read = reader.value(it.key());
        // The INI form keeps numbers and Booleans as their text, as QSettings' own file does.
        if (it.value().typeId() != QMetaType::QString && read.typeId() == QMetaType::QString)
            EXPECT_EQ(read.toString(), it.value().toString());
        else
            EXPECT_EQ(read, it.value()) << read.toString().toStdString();
    }
    // And the program reads back what it wrote.
    const std::unique_ptr<QSettings> reopened = AppSettingsFile::open(f.settingsPath()).store;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        EXPECT_EQ(reopened->value(it.key()).toString(), reader.value(it.key()).toString()) << it.key().toStdString();
}

TEST(AppSettingsStore, GeneratedValuesComeBackFromQSettingsAsTheyWereSet)
{
    // Characters the INI form has rules for: escapes and what follows them, quotes, hex digits after an
    // escape, a byte order mark, surrogates paired and alone, characters beyond the Basic Multilingual
    // Plane's end of text.
    const QList<char16_t> alphabet{0x0,    0x1,    0x7,    0x1F,   0x7F,   0x80,   0x9F,   0xA0,   0xE9,
                                   0x4E2D, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0xD83C, 0xDDEB, 'a',    'f',
                                   'F',    '0',    '9',    'x',    'U',    '\\',   '"',    ';',    ',',
                                   '=',    ' ',    '@',    '/',    '%',    '[',    ']',    '#',    '(',
                                   ')',    '\n',   '\r',   '\t'};
    const auto text = [&alphabet](QRandomGenerator& random, int longest) {
        QString made;
        for (int n = random.bounded(longest + 1); n > 0; --n) {
            // Mostly a flag (a surrogate pair), now and then one half of it alone.
            if (random.bounded(4) == 0)
                made += QStringLiteral("\U0001F1EB");
            else
                made += QChar(alphabet.at(random.bounded(int(alphabet.size()))));
        }
        return made;
    };
    const quint32 seed = 20260304;
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        QVariantMap values;
        for (int i = 0; i < 30; ++i) {
            // Keys hold no slash or backslash: QSettings takes both for a group's.
            QString key = QStringLiteral("k%1 ").arg(i) + text(random, 6);
            key.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
            switch (random.bounded(4)) {
            case 0: {
                QStringList list;
                for (int n = 2 + random.bounded(3); n > 0; --n)
                    list.append(text(random, 8));
                values.insert(key, list);
                break;
            }
            case 1: {
                QByteArray bytes;
                for (int n = random.bounded(12); n > 0; --n)
                    bytes.append(char(random.bounded(256)));
                values.insert(key, bytes);
                break;
            }
            default:
                values.insert(key, text(random, 12));
            }
        }
        const QString path = dir.filePath(QStringLiteral("round%1.conf").arg(round));
        {
            AppSettingsFile::Opened opened = AppSettingsFile::open(path);
            AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                opened.store->setValue(it.key(), it.value());
            writer->flush();
        }
        const QSettings reader(path, QSettings::IniFormat);
        EXPECT_EQ(reader.allKeys().size(), values.size());
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QVariant read = reader.value(it.key());
            EXPECT_EQ(read, it.value()) << "key " << it.key().toUtf8().toHex(' ').toStdString() << ": "
                                        << it.value().toString().toUtf8().toHex(' ').toStdString() << " read as "
                                        << read.toString().toUtf8().toHex(' ').toStdString() << " in "
                                        << onDisk(path).toHex(' ').toStdString();
        }
    }
}
