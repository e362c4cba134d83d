// The settings file is the user's, and other programs and other users are around: a save another program
// makes in place while the program writes costs neither side a key; links and folders someone else could
// change are not followed; a file swapped at launch, a file far too large and a file that cannot be read
// are each refused and said, and the file is left as it is; a write that fails leaves nothing behind.

#include "core/AppSettings.h"
#include "core/AppSettingsFile.h"
#include "core/AppSettingsWriter.h"
#include "core/AppState.h"
#include "core/MeetingBrief.h"
#include "platform/FileDescriptor.h"

#include "tests/core/AppStateFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/OpenGate.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

QByteArray onDisk(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The user's own lines: the relay and ten more, as an editor of theirs saves them.
QByteArray usersFile()
{
    QByteArray text = "[General]\nrelayURL=https://relay.example.org\n";
    for (int i = 0; i < 10; ++i)
        text += "userKey" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
    return text;
}

QStringList usersKeys()
{
    QStringList keys{QStringLiteral("relayURL")};
    for (int i = 0; i < 10; ++i)
        keys << QStringLiteral("userKey%1").arg(i);
    return keys;
}

// Every key of the user's, with its whole value, in the file on disk and in the program's store.
void expectUsersKeys(const QString& path, const QSettings& store)
{
    const QSettings file(path, QSettings::IniFormat);
    for (const QString& key : usersKeys()) {
        SCOPED_TRACE(key.toStdString());
        const QString expected = key == QLatin1String("relayURL") ? QStringLiteral("https://relay.example.org")
                                                                  : QStringLiteral("value ") + key.right(1);
        EXPECT_EQ(file.value(key).toString(), expected) << onDisk(path).toStdString();
        EXPECT_EQ(store.value(key).toString(), expected);
    }
}

// Another program's in-place save: it holds the file open, truncates it, writes its bytes later through the
// same descriptor and closes it, as a shell's ">" or an editor saving through a link does.
class InPlaceSave {
public:
    explicit InPlaceSave(const QString& path) : m_fd(::open(native(path).constData(), O_RDWR | O_CLOEXEC)) {}
    ~InPlaceSave()
    {
        if (m_later.joinable())
            m_later.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void truncate() { EXPECT_EQ(::ftruncate(m_fd, 0), 0); }
    // The save's bytes, and its end.
    void write(const QByteArray& bytes)
    {
        EXPECT_EQ(::pwrite(m_fd, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
        EXPECT_EQ(::close(std::exchange(m_fd, -1)), 0);
    }
    // Writes `bytes` after `delay`, from a thread of its own: the program may be waiting on its own thread.
    void writeLater(const QByteArray& bytes, std::chrono::milliseconds delay)
    {
        m_later = std::thread([this, bytes, delay] {
            std::this_thread::sleep_for(delay);
            write(bytes);
        });
    }

private:
    int m_fd;
    std::thread m_later;
};

// The program running over a file of the user's, and another program holding that file open to save it in
// place.
struct RunningOverUsersFile {
    explicit RunningOverUsersFile(const QByteArray& text)
    {
        writeBytes(f.settingsPath(), text);
        state = f.make();
        other.emplace(f.settingsPath());
    }
    // Runs `step` of the other program's the moment the program first opens the file to read it; why it
    // cannot, when it cannot.
    QString atFirstRead(std::function<void()> step)
    {
        gate.emplace(f.dir.path(), [this, step](const QString& name) {
            if (name == QLatin1String("Ostrevane.conf") && reads++ == 0)
                step();
        });
        return gate->skipReason();
    }

    test::AppStateFixture f;
    std::unique_ptr<AppState> state;
    std::optional<InPlaceSave> other;
    std::atomic<int> reads{0};
    std::optional<test::OpenGate> gate;
};

} // namespace

TEST(AppSettingsSharedFile, TheMergeTakesTheUsersFileAndTheProgramsChangesAndDropsAKeyOnlyForAFileAtRest)
{
    const QVariantMap file{{QStringLiteral("relayURL"), QStringLiteral("https://relay")},
                           {QStringLiteral("meetingTopic"), QStringLiteral("Theirs")},
                           {QStringLiteral("stealthMode"), QStringLiteral("true")}};
    const QVariantMap program{{QStringLiteral("meetingTopic"), QStringLiteral("Ours")},
                              {QStringLiteral("meetingLanguage"), QStringLiteral("German")},
                              {QStringLiteral("summaryLanguage"), QStringLiteral("Polish")}};
    struct Case {
        const char* what;
        QVariantMap file;
        QSet<QString> changed;
        bool atRest;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"a key the program changed is the program's; every other one is the file's", file,
         {QStringLiteral("meetingTopic")}, true,
         {{QStringLiteral("relayURL"), QStringLiteral("https://relay")},
          {QStringLiteral("meetingTopic"), QStringLiteral("Ours")},
          {QStringLiteral("stealthMode"), QStringLiteral("true")}}},
        {"a key the program removed goes, one the file lacks and the program left alone is the user's removal",
         file, {QStringLiteral("stealthMode")}, true,
         {{QStringLiteral("relayURL"), QStringLiteral("https://relay")},
          {QStringLiteral("meetingTopic"), QStringLiteral("Theirs")}}},
        {"a file caught mid-save loses the program nothing it holds", QVariantMap(), {QStringLiteral("summaryLanguage")},
         false, program},
        {"...nor what the program removed comes back", file, {QStringLiteral("stealthMode"), QStringLiteral("relayURL")},
         false,
         {{QStringLiteral("meetingTopic"), QStringLiteral("Theirs")},
          {QStringLiteral("meetingLanguage"), QStringLiteral("German")},
          {QStringLiteral("summaryLanguage"), QStringLiteral("Polish")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AppSettingsFile::merged(c.file, program, c.changed, c.atRest), c.expected);
    }

    // What the program changed since the file was last read or written (`base`).
    const QVariantMap base{{QStringLiteral("meetingTopic"), QStringLiteral("Ours")},
                           {QStringLiteral("stealthMode"), QStringLiteral("true")}};
    struct ChangeCase {
        const char* what;
        QVariantMap program;
        QSet<QString> assigned;
        QSet<QString> expected;
    };
    const ChangeCase changes[] = {
        {"nothing", base, {}, {}},
        {"a value set anew, one removed, one added",
         {{QStringLiteral("meetingTopic"), QStringLiteral("Other")}, {QStringLiteral("summaryLanguage"), QStringLiteral("Polish")}},
         {},
         {QStringLiteral("meetingTopic"), QStringLiteral("stealthMode"), QStringLiteral("summaryLanguage")}},
        {"a value set to what it was is still the program's", base, {QStringLiteral("meetingTopic")},
         {QStringLiteral("meetingTopic")}},
    };
    for (const ChangeCase& c : changes) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AppSettingsFile::changedKeys(base, c.program, c.assigned), c.expected);
    }

    // Where the kernel cannot tell whether a program still writes the file: nearly every key gone from a file
    // at rest is a save caught half-way.
    QVariantMap usersForty;
    for (int i = 0; i < 40; ++i)
        usersForty.insert(QStringLiteral("userKey%1").arg(i), i);
    const auto firstOf = [&usersForty](int count) {
        QVariantMap kept;
        for (auto value = usersForty.cbegin(); value != usersForty.cend() && kept.size() < count; ++value)
            kept.insert(value.key(), value.value());
        return kept;
    };
    struct LostCase {
        const char* what;
        QVariantMap file;
        QVariantMap base;
        QSet<QString> changed;
        bool expected;
    };
    const LostCase losses[] = {
        {"an emptied file", {}, usersForty, {}, true},
        {"four of forty left", firstOf(4), usersForty, {}, true},
        {"five of forty left: the user's removal", firstOf(5), usersForty, {}, false},
        {"a key or two removed", firstOf(38), usersForty, {}, false},
        {"two keys, both gone: too few to tell", {}, firstOf(2), {}, false},
        {"keys the program changed do not count", {}, firstOf(3), {QStringLiteral("userKey0")}, false},
        {"a file that held nothing", {}, {}, {}, false},
    };
    for (const LostCase& c : losses) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AppSettingsFile::lostNearlyAll(c.file, c.base, c.changed), c.expected);
    }

    // What the store takes from the file once it is written.
    const QVariantMap held{{QStringLiteral("meetingTopic"), QStringLiteral("Ours")},
                           {QStringLiteral("stealthMode"), true},
                           {QStringLiteral("oldKey"), QStringLiteral("gone from the file")}};
    const QVariantMap written{{QStringLiteral("meetingTopic"), QStringLiteral("Ours")},
                              {QStringLiteral("stealthMode"), QStringLiteral("true")},
                              {QStringLiteral("relayURL"), QStringLiteral("https://relay")}};
    struct UpdateCase {
        const char* what;
        QSet<QString> changed;
        AppSettingsFile::StoreUpdate expected;
    };
    const UpdateCase updates[] = {
        {"a key the file gained is taken, one it lost goes, a Boolean read back as text stays", {},
         {{{QStringLiteral("relayURL"), QStringLiteral("https://relay")}}, {QStringLiteral("oldKey")}}},
        {"a key the program changed is its own", {QStringLiteral("relayURL")}, {{}, {QStringLiteral("oldKey")}}},
        // Keys the program set, changed or removed while the file was being written: the file holds what they
        // were when the write was taken, or nothing of them.
        {"a key first set since the write was taken stays though the file lacks it", {QStringLiteral("oldKey")},
         {{{QStringLiteral("relayURL"), QStringLiteral("https://relay")}}, {}}},
        {"a key changed since keeps the program's value", {QStringLiteral("meetingTopic"), QStringLiteral("oldKey")},
         {{{QStringLiteral("relayURL"), QStringLiteral("https://relay")}}, {}}},
        {"a key removed since is not put back", {QStringLiteral("relayURL"), QStringLiteral("oldKey")}, {{}, {}}},
    };
    for (const UpdateCase& c : updates) {
        SCOPED_TRACE(c.what);
        const AppSettingsFile::StoreUpdate update = AppSettingsFile::storeUpdate(held, written, c.changed);
        EXPECT_EQ(update.set, c.expected.set);
        EXPECT_EQ(update.removed, c.expected.removed);
    }
}

// The other program's bytes come this long after it emptied the file: at once, as a quick command's, or seconds
// later, as a slow command's or an editor's on a network file system. It holds the file open for writing all
// the while.
const std::chrono::milliseconds kSaveGaps[] = {150ms, 2000ms};
// What the other program's save brings that the file did not hold.
constexpr char kOthersLine[] = "savedBy=the other program\n";

TEST(AppSettingsSharedFile, AnInPlaceSaveMetByAWriteWhileTheProgramRunsCostsNoKey)
{
    for (const std::chrono::milliseconds gap : kSaveGaps) {
        SCOPED_TRACE(gap.count());
        RunningOverUsersFile running(usersFile());
        test::AppStateFixture& f = running.f;
        std::unique_ptr<AppState>& state = running.state;
        InPlaceSave& other = *running.other;
        ASSERT_TRUE(other.ok());

        // The program opens the file to read it just after the other program truncated it, and the other
        // program's bytes come later.
        if (const QString skip = running.atFirstRead([&] { other.truncate(); }); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
        ASSERT_TRUE(test::waitUntil([&] { return running.reads > 0; }, 5s));
        QTest::qWait(int(gap.count()));
        EXPECT_FALSE(onDisk(f.settingsPath()).contains("Polish")) << "written over a save in progress";
        other.write(usersFile() + kOthersLine);

        AppSettingsWriter* writer = AppSettingsWriter::of(state->settingsStore());
        ASSERT_TRUE(test::waitUntil(
            [&] { return !writer->hasPendingWrite() && onDisk(f.settingsPath()).contains("Polish"); }, 5s))
            << onDisk(f.settingsPath()).toStdString();
        expectUsersKeys(f.settingsPath(), state->settingsStore());
        EXPECT_TRUE(onDisk(f.settingsPath()).contains(kOthersLine));
        EXPECT_EQ(state->settings()->fileProblem(), QString());
    }
}

TEST(AppSettingsSharedFile, AnInPlaceSaveMetAtQuitIsWaitedForAndCostsNoKey)
{
    for (const std::chrono::milliseconds gap : kSaveGaps) {
        SCOPED_TRACE(gap.count());
        RunningOverUsersFile running(usersFile());
        test::AppStateFixture& f = running.f;
        std::unique_ptr<AppState>& state = running.state;
        InPlaceSave& other = *running.other;
        ASSERT_TRUE(other.ok());
        const QString skip = running.atFirstRead([&] {
            other.truncate();
            other.writeLater(usersFile() + kOthersLine, gap);
        });
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        state->settings()->setMeetingLanguage(QStringLiteral("German"));
        // Quitting writes what waits, at once.
        state.reset();
        EXPECT_GT(running.reads, 0);

        const QSettings file(f.settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(file.value(QStringLiteral("meetingLanguage")).toString(), QStringLiteral("German"));
        EXPECT_TRUE(onDisk(f.settingsPath()).contains(kOthersLine)) << onDisk(f.settingsPath()).toStdString();
        auto relaunched = f.make();
        expectUsersKeys(f.settingsPath(), relaunched->settingsStore());
    }
}

TEST(AppSettingsSharedFile, ASaveBetweenTheReadAndTheRenameIsReadAndMergedFirst)
{
    test::AppStateFixture f;
    writeBytes(f.settingsPath(), "[General]\nmeetingTopic=Pricing\n");
    auto state = f.make();
    // The other program's save lands the moment the program has read the file and makes its new one: an
    // editor's that puts a new file in place.
    const QString theirs = f.dir.filePath(QStringLiteral("theirs.conf"));
    writeBytes(theirs, "[General]\nmeetingTopic=Pricing\nrelayURL=https://relay.example.org\n");
    std::atomic<int> newFiles{0};
    test::OpenGate gate(f.dir.path(), [&](const QString& name) {
        if (name.startsWith(QLatin1String("Ostrevane.conf.")) && newFiles++ == 0) {
            EXPECT_EQ(::rename(native(theirs).constData(), native(f.settingsPath()).constData()), 0);
        }
    });
    if (!gate.skipReason().isEmpty())
        GTEST_SKIP() << gate.skipReason().toStdString();
    state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
    state->writeSettingsNow();
    EXPECT_GE(newFiles, 2) << "the first new file was not put in place";

    const QSettings file(f.settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("relayURL")).toString(), QStringLiteral("https://relay.example.org"))
        << onDisk(f.settingsPath()).toStdString();
    EXPECT_EQ(file.value(QStringLiteral("summaryLanguage")).toString(), QStringLiteral("Polish"));
    EXPECT_EQ(file.value(QStringLiteral("meetingTopic")).toString(), QStringLiteral("Pricing"));
    EXPECT_EQ(entriesOf(f.dir.path()), QStringList{QStringLiteral("Ostrevane.conf")});
}

// A program that opens the file for writing after it was read, in place (a shell's ">"): the program hears of
// it as long as it holds the file open, and never keeps it waiting, however long it keeps what it read.
TEST(AppSettingsSharedFile, AWriterThatOpensTheFileAfterItsReadIsHeardOfAndNotHeld)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    writeBytes(path, "[General]\nmeetingTopic=Pricing\n");
    const FileDescriptor folder(::open(native(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<AppSettingsFile::Contents> read =
        AppSettingsFile::read(folder.get(), "Ostrevane.conf", path, {});
    ASSERT_FALSE(read->problem);
    if (read->writers == AppSettingsFile::Writers::Unknown)
        GTEST_SKIP() << "this file system grants no lease";
    ASSERT_EQ(read->writers, AppSettingsFile::Writers::None);
    EXPECT_TRUE(read->noWriterNow());

    std::atomic<bool> opened{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        const int fd = ::open(native(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        opened = true;
        EXPECT_GE(fd, 0);
        while (!done)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(::write(fd, "relayURL=https://relay.example.org\n", 35), 35);
        ::close(fd);
    });
    // The read file is still held: the other program's open goes through all the same (a held lease would
    // keep it for the kernel's lease-break time, 45 s).
    EXPECT_TRUE(test::waitUntil([&] { return opened.load(); }, 10s)) << "the other program's open was held";
    EXPECT_FALSE(read->noWriterNow()) << "a program holding the file open for writing was not heard of";
    done = true;
    other.join();
    read.reset();

    // Held open for writing, the file is said to be so.
    const FileDescriptor writer(::open(native(path).constData(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(AppSettingsFile::read(folder.get(), "Ostrevane.conf", path, {}).writers, AppSettingsFile::Writers::Open);
}

// Another program saves the file in place (truncates, then writes) at the moment the program writes its own new
// file: its open is not held by the program's write, and neither side loses a key.
TEST(AppSettingsSharedFile, AnInPlaceSaveOpenedWhileTheProgramWritesIsNotHeldAndCostsNoKey)
{
    test::AppStateFixture f;
    writeBytes(f.settingsPath(), usersFile());
    auto state = f.make();
    // The other program reaches the file by a name of its own in another folder, so that the gate below holds
    // only the program's opens.
    QTemporaryDir elsewhere;
    const QString othersName = elsewhere.filePath(QStringLiteral("settings.conf"));
    if (::link(native(f.settingsPath()).constData(), native(othersName).constData()) != 0)
        GTEST_SKIP() << "no hard link can be made here: " << std::strerror(errno);

    std::atomic<bool> openedInTime{false};
    std::atomic<int> gated{0};
    std::atomic<bool> handled{false};
    std::thread other;
    int othersFd = -1;
    test::OpenGate gate(f.dir.path(), [&](const QString& name) {
        // The program has read the file and now writes the new one beside it.
        if (!name.startsWith(QLatin1String("Ostrevane.conf.")) || gated++ != 0)
            return;
        std::atomic<bool> opened{false};
        other = std::thread([&] {
            othersFd = ::open(native(othersName).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            opened = true;
        });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!opened && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        openedInTime = opened.load();
        // The other program's bytes come a moment after its open, while the program goes on.
        other.join();
        handled = true;
    });
    if (!gate.skipReason().isEmpty())
        GTEST_SKIP() << gate.skipReason().toStdString();
    state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
    ASSERT_TRUE(test::waitUntil([&] { return handled.load(); }, 60s));
    EXPECT_TRUE(openedInTime) << "the other program's open was held while the program wrote";
    ASSERT_GE(othersFd, 0);
    const QByteArray saved = usersFile() + kOthersLine;
    EXPECT_EQ(::write(othersFd, saved.constData(), size_t(saved.size())), saved.size());
    ::close(othersFd);

    AppSettingsWriter* writer = AppSettingsWriter::of(state->settingsStore());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QByteArray now = onDisk(f.settingsPath());
            return !writer->hasPendingWrite() && now.contains("Polish") && now.contains(kOthersLine);
        },
        10s))
        << onDisk(f.settingsPath()).toStdString();
    expectUsersKeys(f.settingsPath(), state->settingsStore());
}

// Keys the program sets, removes and changes while a write is on its way are kept as the program has them, and
// written by the next write; also when the program quits while that write is still held. One key set for the first
// time (the first-run flow's last step), one the file holds removed, one it holds changed.
TEST(AppSettingsSharedFile, WhatTheProgramChangesWhileAWriteIsOnItsWayIsKeptAndWritten)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit while the write is held" : "the write lands");
        test::AppStateFixture f;
        writeBytes(f.settingsPath(), usersFile() + "meetingTopic=Pricing\nmeetingLanguage=French\n");
        auto state = f.make();
        QSettings& store = state->settingsStore();

        // Holds the writer's read of the file, on the writer's own thread, until let go.
        std::atomic<bool> held{false};
        std::atomic<bool> letGo{false};
        std::atomic<int> reads{0};
        test::OpenGate gate(f.dir.path(), [&](const QString& name) {
            if (name != QLatin1String("Ostrevane.conf") || reads++ != 0)
                return;
            held = true;
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!letGo && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
        });
        if (!gate.skipReason().isEmpty())
            GTEST_SKIP() << gate.skipReason().toStdString();
        state->settings()->setSummaryLanguage(QStringLiteral("Polish"));
        ASSERT_TRUE(test::waitUntil([&] { return held.load(); }, 10s));

        state->settings()->setOnboardingCompleted(true);
        store.remove(QStringLiteral("meetingTopic"));
        state->settings()->setMeetingLanguage(QStringLiteral("German"));

        if (quit) {
            // Quitting waits for the write on its way, which is let go a moment later.
            std::thread later([&] {
                std::this_thread::sleep_for(300ms);
                letGo = true;
            });
            state.reset();
            later.join();
        } else {
            letGo = true;
            AppSettingsWriter* writer = AppSettingsWriter::of(store);
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    const QByteArray now = onDisk(f.settingsPath());
                    return !writer->hasPendingWrite() && now.contains("Polish") && now.contains("German");
                },
                10s))
                << onDisk(f.settingsPath()).toStdString();
            EXPECT_TRUE(store.value(QStringLiteral("onboardingCompleted")).toBool());
            EXPECT_FALSE(store.contains(QStringLiteral("meetingTopic")));
            EXPECT_EQ(store.value(QStringLiteral("meetingLanguage")).toString(), QStringLiteral("German"));
        }
        EXPECT_GT(reads, 0);

        const QSettings file(f.settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(file.value(QStringLiteral("summaryLanguage")).toString(), QStringLiteral("Polish"));
        EXPECT_TRUE(file.value(QStringLiteral("onboardingCompleted")).toBool()) << onDisk(f.settingsPath()).toStdString();
        EXPECT_FALSE(file.contains(QStringLiteral("meetingTopic")));
        EXPECT_EQ(file.value(QStringLiteral("meetingLanguage")).toString(), QStringLiteral("German"));
        state.reset();
        auto relaunched = f.make();
        expectUsersKeys(f.settingsPath(), relaunched->settingsStore());
        EXPECT_TRUE(relaunched->settings()->onboardingCompleted());
    }
}

// A file a link leads to is the user's elsewhere (a dotfiles folder): read, its mode left as it is. In a
// folder anyone may add to, a file with another name may be another user's hard link to a file of the user's
// (~/.bashrc): it is not read, nor its mode changed.
TEST(AppSettingsSharedFile, AFileReachedThroughALinkKeepsItsModeAndAHardLinkInASharedFolderIsNotRead)
{
    QTemporaryDir dir;
    const QString dotfiles = dir.filePath(QStringLiteral("dotfiles"));
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString kept = dotfiles + QStringLiteral("/Ostrevane.conf");
    writeBytes(kept, "[General]\nmeetingTopic=Pricing\n");
    ASSERT_EQ(::chmod(native(kept).constData(), 0644), 0);
    const QString settings = dir.filePath(QStringLiteral("Ostrevane.conf"));
    ASSERT_TRUE(QFile::link(kept, settings));
    {
        const AppSettingsFile::Opened opened = AppSettingsFile::open(settings);
        EXPECT_FALSE(opened.problem) << opened.problem.value_or(QString()).toStdString();
        EXPECT_EQ(opened.store->value(QStringLiteral("meetingTopic")).toString(), QStringLiteral("Pricing"));
        EXPECT_EQ(modeOf(kept), mode_t(0644));
    }

    const QString bashrc = dir.filePath(QStringLiteral(".bashrc"));
    const QByteArray script = "[General]\nrelayURL=http://127.0.0.1:9/theirs\nexport PATH\n";
    writeBytes(bashrc, script);
    ASSERT_EQ(::chmod(native(bashrc).constData(), 0644), 0);
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(native(shared).constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/Ostrevane.conf");
    if (::link(native(bashrc).constData(), native(planted).constData()) != 0)
        GTEST_SKIP() << "the kernel refuses the hard link: " << std::strerror(errno);
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QFile::link(planted, settings));
    {
        const AppSettingsFile::Opened opened = AppSettingsFile::open(settings);
        ASSERT_TRUE(opened.problem);
        EXPECT_TRUE(opened.problem->startsWith(planted)) << opened.problem->toStdString();
        EXPECT_FALSE(opened.store->contains(QStringLiteral("relayURL")));
    }
    // The same met by the read itself: the name came after the way to it was found.
    const FileDescriptor folder(::open(native(shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const AppSettingsFile::Contents read =
        AppSettingsFile::read(folder.get(), "Ostrevane.conf", planted, {.linked = true, .sharedFolder = true});
    ASSERT_TRUE(read.problem);
    EXPECT_EQ(*read.problem, planted + QStringLiteral(" has other names in a shared folder"));
    EXPECT_TRUE(read.values.isEmpty());
    EXPECT_EQ(onDisk(bashrc), script);
    EXPECT_EQ(modeOf(bashrc), mode_t(0644));
}

TEST(AppSettingsSharedFile, AWriteThatFailsAfterItsFolderMovedLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("dunmorra"));
    const QString moved = dir.filePath(QStringLiteral("moved"));
    const QString path = folder + QStringLiteral("/Ostrevane.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeBytes(path, "[General]\nmeetingTopic=Pricing\n");
    AppSettingsFile::Opened opened = AppSettingsFile::open(path);
    ASSERT_FALSE(opened.problem);
    AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
    QSignalSpy failed(writer, &AppSettingsWriter::writeFailed);

    // The folder is moved the moment the new file is made in it, and the new file cannot be written whole.
    std::atomic<int> newFiles{0};
    test::OpenGate gate(dir.path() + QStringLiteral("/dunmorra"), [&](const QString& name) {
        if (name.startsWith(QLatin1String("Ostrevane.conf.")) && newFiles++ == 0) {
            EXPECT_EQ(::rename(native(folder).constData(), native(moved).constData()), 0);
        }
    });
    if (!gate.skipReason().isEmpty())
        GTEST_SKIP() << gate.skipReason().toStdString();
    opened.store->setValue(QStringLiteral("meetingContext"), QString(64 * 1024, u'x'));
    {
        const test::FileSizeLimit limit(16 * 1024);
        writer->flush();
    }
    EXPECT_EQ(newFiles, 1);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(entriesOf(moved), QStringList{QStringLiteral("Ostrevane.conf")});
    EXPECT_EQ(onDisk(moved + QStringLiteral("/Ostrevane.conf")), "[General]\nmeetingTopic=Pricing\n");
    EXPECT_FALSE(QFileInfo::exists(folder) && !entriesOf(folder).isEmpty()) << entriesOf(folder).join(u' ').toStdString();
}

namespace {

// Gives `path` itself (a link too) to the user nobody.
void giveToNobody(const QString& path)
{
    ASSERT_EQ(::lchown(native(path).constData(), 65534, 65534), 0) << path.toStdString();
}

const QString kDefaults = QStringLiteral(". Ostrevane runs with the default settings until it is moved away.");

// The state opens the user's settings itself, below a config home in the fixture's folder, as the program
// does: nothing of the test's reads the file first.
class UserSettings {
public:
    explicit UserSettings(test::AppStateFixture& f)
        : m_config(f.dir.filePath(QStringLiteral("config"))), m_old(qgetenv("XDG_CONFIG_HOME")),
          m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
        QDir().mkpath(m_config + QStringLiteral("/dunmorra"));
        f.userSettings = true;
    }
    ~UserSettings()
    {
        if (m_had)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString path() const { return m_config + QStringLiteral("/dunmorra/Ostrevane.conf"); }

private:
    QString m_config;
    QByteArray m_old;
    bool m_had;
};

} // namespace

TEST(AppSettingsSharedFile, ALinkOrFolderAnotherUserCouldHaveChangedIsNotFollowedAndNothingIsWrittenThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make links and folders of another user";
    const QByteArray bashrc = "export PATH=$HOME/bin:$PATH\n";
    struct Case {
        const char* what;
        // Lays out the settings at `settings` in `root`; returns the path the refusal names.
        std::function<QString(const QString& root, const QString& settings, const QString& victim)> make;
        QString reason;
    };
    const Case cases[] = {
        {"the user's link into a shared sticky folder, where another user's link leads on to the user's file",
         [](const QString& root, const QString& settings, const QString& victim) {
             const QString shared = root + QStringLiteral("/shared");
             EXPECT_TRUE(QDir().mkpath(shared));
             EXPECT_EQ(::chmod(native(shared).constData(), 01777), 0);
             const QString next = shared + QStringLiteral("/ostrevane.conf");
             EXPECT_TRUE(QFile::link(victim, next));
             giveToNobody(next);
             EXPECT_TRUE(QFile::link(next, settings));
             return next;
         },
         QStringLiteral(" belongs to another user")},
        {"a settings folder others may write, the file swapped by another user for a link to the user's file",
         [](const QString&, const QString& settings, const QString& victim) {
             const QString folder = QFileInfo(settings).path();
             EXPECT_EQ(::chmod(native(folder).constData(), 0777), 0);
             EXPECT_TRUE(QFile::link(victim, settings));
             giveToNobody(settings);
             return settings;
         },
         QStringLiteral(" belongs to another user")},
        {"a folder higher on the path that another user may rename",
         [](const QString& root, const QString&, const QString&) {
             giveToNobody(root + QStringLiteral("/home"));
             return root + QStringLiteral("/home");
         },
         QStringLiteral(" belongs to another user")},
        {"a folder higher on the path that anyone may write, without the sticky bit",
         [](const QString& root, const QString&, const QString&) {
             EXPECT_EQ(::chmod(native(root + QStringLiteral("/home")).constData(), 0777), 0);
             return root + QStringLiteral("/home");
         },
         QStringLiteral(" can be changed by other users")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString folder = root + QStringLiteral("/home/config/dunmorra");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString victim = root + QStringLiteral("/home/.bashrc");
        writeBytes(victim, bashrc);
        const QString settings = folder + QStringLiteral("/Ostrevane.conf");
        const QString refused = c.make(root, settings, victim);

        test::ConsoleCapture console;
        AppSettingsFile::Opened opened = AppSettingsFile::open(settings);
        ASSERT_TRUE(opened.problem);
        EXPECT_EQ(*opened.problem, refused + c.reason);
        // A folder refused for its mode is said with the command that lets it through.
        const AppSettings banner(*opened.store, opened.problem, opened.remedy);
        if (c.reason == QLatin1String(" can be changed by other users")) {
            ASSERT_TRUE(opened.remedy);
            EXPECT_TRUE(opened.remedy->startsWith(QLatin1String("chmod ")) && opened.remedy->endsWith(QLatin1Char(' ') + refused))
                << opened.remedy->toStdString();
            EXPECT_EQ(banner.fileProblem(), refused + c.reason +
                                                QStringLiteral(". Ostrevane runs with the default settings until you run: ") +
                                                *opened.remedy);
        } else {
            EXPECT_EQ(banner.fileProblem(), refused + c.reason + kDefaults);
        }
        AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
        opened.store->setValue(QStringLiteral("windowFrames/OstrevaneSuggestionHUD"), QStringLiteral("20 40 440 180"));
        writer->flush();
        EXPECT_EQ(onDisk(victim), bashrc);
        EXPECT_EQ(entriesOf(QFileInfo(victim).path()).filter(QStringLiteral("bashrc.")), QStringList());
    }
}

TEST(AppSettingsSharedFile, AFolderOpenedToOthersOrALinkSwappedWhileTheProgramRunsIsNotWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link of another user";
    const QByteArray gitconfig = "[user]\n\tname = Ana\n";
    for (const bool folderOpened : {false, true}) {
        SCOPED_TRACE(folderOpened ? "the settings folder opened to others" : "a link of another user's in its place");
        test::AppStateFixture f;
        QTemporaryDir home;
        const QString victim = home.filePath(QStringLiteral(".gitconfig"));
        writeBytes(victim, gitconfig);
        f.seed("meetingTopic=Pricing\n");
        auto state = f.make();
        ASSERT_EQ(state->settings()->fileProblem(), QString());
        if (folderOpened) {
            ASSERT_EQ(::chmod(native(f.dir.path()).constData(), 0777), 0);
        }
        ASSERT_TRUE(QFile::remove(f.settingsPath()));
        ASSERT_TRUE(QFile::link(victim, f.settingsPath()));
        giveToNobody(f.settingsPath());

        test::ConsoleCapture console;
        state->settings()->setStealthMode(true);
        state->writeSettingsNow();
        const QString reason = folderOpened ? f.dir.path() + QStringLiteral(" can be changed by other users")
                                            : f.settingsPath() + QStringLiteral(" belongs to another user");
        EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("(") + reason + QStringLiteral(")")))
            << console.lines().join(u'\n').toStdString();
        EXPECT_NE(state->settings()->fileProblem(), QString());
        state.reset();
        EXPECT_EQ(onDisk(victim), gitconfig);
        EXPECT_TRUE(QFileInfo(f.settingsPath()).isSymLink());
        ::chmod(native(f.dir.path()).constData(), 0700);
    }
}

TEST(AppSettingsSharedFile, ALinkFlippedToAnotherUsersFileAtLaunchIsNeverRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.conf"));
    writeBytes(ours, "[General]\nmeetingTopic=Ours\n");
    const QString theirFolder = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirFolder));
    const QString theirs = theirFolder + QStringLiteral("/Ostrevane.conf");
    writeBytes(theirs, "[General]\nmeetingTopic=Theirs\nrelayURL=http://127.0.0.1:9/theirs\n");
    giveToNobody(theirs);
    giveToNobody(theirFolder);
    const QString settings = dir.filePath(QStringLiteral("Ostrevane.conf"));
    ASSERT_TRUE(QFile::link(ours, settings));

    // The link flips between the user's file and the other user's, as fast as it can, while the program
    // launches again and again.
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        const QByteArray flipping = native(dir.filePath(QStringLiteral("flip")));
        for (bool toTheirs = true; !done; toTheirs = !toTheirs) {
            ::unlink(flipping.constData());
            if (::symlink(native(toTheirs ? theirs : ours).constData(), flipping.constData()) == 0)
                ::rename(flipping.constData(), native(settings).constData());
        }
    });
    int refusedCount = 0;
    int readCount = 0;
    for (int launch = 0; launch < 300; ++launch) {
        AppSettingsFile::Opened opened = AppSettingsFile::open(settings);
        const QString topic = opened.store->value(QStringLiteral("meetingTopic")).toString();
        ASSERT_NE(topic, QStringLiteral("Theirs")) << "launch " << launch;
        ASSERT_FALSE(opened.store->contains(QStringLiteral("relayURL"))) << "launch " << launch;
        if (opened.problem) {
            ++refusedCount;
            EXPECT_EQ(*opened.problem, theirFolder + QStringLiteral(" belongs to another user"));
        } else {
            ++readCount;
            EXPECT_EQ(topic, QStringLiteral("Ours"));
        }
    }
    done = true;
    flipper.join();
    // The flip raced the launches both ways: some found the other user's link and refused it, some read
    // the user's own file.
    EXPECT_GT(refusedCount, 0);
    EXPECT_GT(readCount, 0);
    EXPECT_EQ(onDisk(theirs), "[General]\nmeetingTopic=Theirs\nrelayURL=http://127.0.0.1:9/theirs\n");
}

namespace {

long residentPeakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(AppSettingsSharedFile, ASettingsFileFarTooLargeIsRefusedUnreadAndKept)
{
    test::AppStateFixture f;
    const UserSettings user(f);
    const QString settingsPath = user.path();
    // 256 MiB, as a damaged file can be: a few lines, then a hole the file system fills with nothing.
    constexpr off_t kSize = off_t(256) * 1024 * 1024;
    const QByteArray start = "[General]\nmeetingTopic=Pricing\n";
    writeBytes(settingsPath, start);
    ASSERT_EQ(::truncate(native(settingsPath).constData(), kSize), 0);

    const long before = residentPeakKiB();
    test::ConsoleCapture console;
    auto state = f.make();
    const QString problem = settingsPath + QStringLiteral(" is larger than 16 MiB, too large for a settings file");
    EXPECT_EQ(state->settings()->fileProblem(), problem + kDefaults);
    EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings: ") + problem +
                                         QStringLiteral(": running with the default settings; changes are not saved")))
        << console.lines().join(u'\n').toStdString();
    state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
    state->writeSettingsNow();
    state.reset();
    EXPECT_LT(residentPeakKiB() - before, 64 * 1024) << "the file was read";
    EXPECT_EQ(QFileInfo(settingsPath).size(), kSize);
    EXPECT_EQ(onDisk(settingsPath).left(start.size()), start);

    // A file that grows that large while the program runs is not read at a write either.
    writeBytes(settingsPath, start);
    auto running = f.make();
    ASSERT_EQ(running->settings()->fileProblem(), QString());
    ASSERT_EQ(::truncate(native(settingsPath).constData(), kSize), 0);
    const long beforeWrite = residentPeakKiB();
    running->brief()->setMeetingTopic(QStringLiteral("Renewal"));
    running->writeSettingsNow();
    EXPECT_LT(residentPeakKiB() - beforeWrite, 64 * 1024) << "the file was read";
    EXPECT_EQ(running->settings()->fileProblem(),
              QStringLiteral("Changes could not be written to ") + settingsPath + QStringLiteral("."));
    running.reset();
    EXPECT_EQ(QFileInfo(settingsPath).size(), kSize);
}

// Past the bounds that keep a write within a frame or two: a file of more lines than a settings file has is
// refused at launch and kept; the program's own settings grown past the size (a brief pasted whole) are not
// written, and said, rather than written into a file the next launch would refuse.
TEST(AppSettingsSharedFile, AFileOfTooManyLinesIsRefusedAndSettingsTooLargeAreNotWritten)
{
    {
        test::AppStateFixture f;
        const UserSettings user(f);
        QByteArray lines = "[General]\nmeetingTopic=Pricing\n";
        for (int i = 0; i < int(AppSettingsFile::kMostLines); ++i)
            lines += "otherProgram" + QByteArray::number(i) + "=1\n";
        writeBytes(user.path(), lines);
        auto state = f.make();
        EXPECT_EQ(state->settings()->fileProblem(),
                  user.path() + QStringLiteral(" has more than 1000 lines, too many for a settings file") + kDefaults);
        EXPECT_EQ(state->brief()->meetingTopic(), QString());
        state->brief()->setMeetingTopic(QStringLiteral("Renewal"));
        state.reset();
        EXPECT_EQ(onDisk(user.path()), lines);
    }
    {
        test::AppStateFixture f;
        const UserSettings user(f);
        const QByteArray start = "[General]\nmeetingTopic=Pricing\n";
        writeBytes(user.path(), start);
        auto state = f.make();
        QSignalSpy failed(AppSettingsWriter::of(state->settingsStore()), &AppSettingsWriter::writeFailed);
        state->brief()->setMeetingContext(QString(int(AppSettingsFile::kLargestFile), u'x'));
        state->writeSettingsNow();
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(state->settings()->fileProblem(),
                  QStringLiteral("Changes could not be written to ") + user.path() + QStringLiteral("."));
        EXPECT_EQ(onDisk(user.path()), start);
        // Cut back, it is written again.
        state->brief()->setMeetingContext(QStringLiteral("A shorter brief"));
        state->writeSettingsNow();
        EXPECT_EQ(state->settings()->fileProblem(), QString());
        EXPECT_TRUE(onDisk(user.path()).contains("meetingContext=A shorter brief"));
    }
}

TEST(AppSettingsSharedFile, ASettingsFileThatCannotBeReadIsSaidAtLaunchAndLeftAsItIs)
{
    // A link loop: no user can read it, root included.
    {
        test::AppStateFixture f;
        const UserSettings user(f);
        const QString settingsPath = user.path();
        ASSERT_TRUE(QFile::link(QStringLiteral("Ostrevane.conf"), settingsPath));
        test::ConsoleCapture console;
        auto state = f.make();
        const QString problem = settingsPath + QStringLiteral(" cannot be read: Too many levels of symbolic links");
        EXPECT_EQ(state->settings()->fileProblem(), problem + kDefaults);
        EXPECT_TRUE(console.lines().contains(QStringLiteral("[AppState] settings: ") + problem +
                                             QStringLiteral(": running with the default settings; changes are not saved")))
            << console.lines().join(u'\n').toStdString();
        state->settings()->setStealthMode(true);
        state.reset();
        EXPECT_EQ(QFileInfo(settingsPath).symLinkTarget(), settingsPath);
    }

    // Mode 000, for a user who is not root: the program's own start, in a process of its own run as nobody.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QString folder = dir.filePath(QStringLiteral("nobody"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Ostrevane.conf");
    writeBytes(path, "[General]\nmeetingTopic=Pricing\n");
    ASSERT_EQ(::chmod(native(path).constData(), 0), 0);
    giveToNobody(path);
    giveToNobody(folder);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                          QStringLiteral(OSTREVANE_SETTINGS_WRITER_CHILD), path, QStringLiteral("10")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(child.readAll());
    if (said.contains(QStringLiteral("Permission denied")) && !said.contains(QStringLiteral("settings:")))
        GTEST_SKIP() << "the test program cannot be run as nobody here: " << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + path + QStringLiteral(" cannot be read: Permission denied") +
                              kDefaults))
        << said.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0));
    EXPECT_EQ(onDisk(path), "[General]\nmeetingTopic=Pricing\n");
}

namespace {

struct TestAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// An account scripts/setup --tests makes for these tests.
std::optional<TestAccount> testAccount(const char* name)
{
    const passwd* entry = ::getpwnam(name);
    if (!entry)
        return std::nullopt;
    return TestAccount{entry->pw_uid, entry->pw_gid};
}

void giveTo(const QString& path, const TestAccount& account, mode_t mode)
{
    ASSERT_EQ(::lchown(native(path).constData(), account.uid, account.gid), 0) << path.toStdString();
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0) << path.toStdString();
}

// The program's start and a write of its settings at `settings`, run as `account` (with its groups) under
// umask 002 with `home` for its home, in a user namespace that maps only the account when `ownNamespace`
// is set. What it said.
QString runAs(const TestAccount& account, const QString& home, const QString& settings, bool ownNamespace = false)
{
    QStringList arguments{QStringLiteral("--reuid=%1").arg(account.uid), QStringLiteral("--regid=%1").arg(account.gid),
                          QStringLiteral("--init-groups"), QStringLiteral("--")};
    if (ownNamespace)
        arguments << QStringLiteral("unshare") << QStringLiteral("-U") << QStringLiteral("--map-current-user");
    arguments << QStringLiteral("/bin/sh") << QStringLiteral("-c") << QStringLiteral("umask 002 && exec \"$0\" \"$@\"")
              << QStringLiteral(OSTREVANE_SETTINGS_WRITER_CHILD) << settings << QStringLiteral("10");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")), arguments);
    EXPECT_TRUE(child.waitForFinished(60000));
    return QString::fromLocal8Bit(child.readAll());
}

} // namespace

TEST(AppSettingsSharedFile, FoldersOnlyTheUserCanWriteAreTheUsersOwnAndTheirGroupNotOtherwise)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the program as the test accounts";
    // ostrevane-upg has a group of its own; ostrevane-shared's group lists ostrevane-peer too.
    const std::optional<TestAccount> own = testAccount("ostrevane-upg");
    const std::optional<TestAccount> shared = testAccount("ostrevane-shared");
    const std::optional<TestAccount> peer = testAccount("ostrevane-peer");
    if (!own || !shared || !peer)
        GTEST_SKIP() << "the test accounts are missing: run scripts/setup --tests as root";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QByteArray before = "[General]\nmeetingTopic=Pricing\n";

    // Folders made under umask 002 by the user with a group of its own: the home, ~/.config and the dotfiles
    // folder the settings link points into.
    const QString home = dir.filePath(QStringLiteral("upg"));
    const QString dotfiles = home + QStringLiteral("/dotfiles");
    const QString folder = home + QStringLiteral("/.config/dunmorra");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString settings = folder + QStringLiteral("/Ostrevane.conf");
    const QString file = dotfiles + QStringLiteral("/ostrevane.conf");
    writeBytes(file, before);
    ASSERT_TRUE(QFile::link(QStringLiteral("../../dotfiles/ostrevane.conf"), settings));
    for (const QString& path : {home, home + QStringLiteral("/.config"), folder, dotfiles})
        giveTo(path, *own, 0775);
    giveTo(file, *own, 0664);
    // The link itself: a chmod through it would open the file it leads to.
    ASSERT_EQ(::lchown(native(settings).constData(), own->uid, own->gid), 0);
    QString said = runAs(*own, home, settings);
    EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
    EXPECT_TRUE(onDisk(file).contains("meetingTopic=Renewal")) << onDisk(file).toStdString();
    EXPECT_TRUE(QFileInfo(settings).isSymLink());

    // A folder of another user's in the home: refused and said, nothing written; no command of the user's
    // lets it through.
    const QString theirs = home + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    giveTo(theirs, *peer, 0755);
    writeBytes(theirs + QStringLiteral("/ostrevane.conf"), before);
    giveTo(theirs + QStringLiteral("/ostrevane.conf"), *own, 0600);
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../theirs/ostrevane.conf"), settings));
    ASSERT_EQ(::lchown(native(settings).constData(), own->uid, own->gid), 0);
    said = runAs(*own, home, settings);
    EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + theirs + QStringLiteral(" belongs to another user")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("remedy:"))) << said.toStdString();
    EXPECT_EQ(onDisk(theirs + QStringLiteral("/ostrevane.conf")), before);

    // A group that holds another member: its folder can be changed by them, and the command that closes it
    // is said.
    const QString sharedHome = dir.filePath(QStringLiteral("shared"));
    const QString sharedFolder = sharedHome + QStringLiteral("/.config/dunmorra");
    ASSERT_TRUE(QDir().mkpath(sharedFolder));
    const QString sharedSettings = sharedFolder + QStringLiteral("/Ostrevane.conf");
    writeBytes(sharedSettings, before);
    giveTo(sharedHome, *shared, 0755);
    giveTo(sharedHome + QStringLiteral("/.config"), *shared, 0775);
    giveTo(sharedFolder, *shared, 0700);
    giveTo(sharedSettings, *shared, 0600);
    said = runAs(*shared, sharedHome, sharedSettings);
    EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + sharedHome +
                              QStringLiteral("/.config can be changed by other users")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("remedy: chmod g-w ") + sharedHome + QStringLiteral("/.config")))
        << said.toStdString();
    EXPECT_EQ(onDisk(sharedSettings), before);

    // In a user namespace that maps only the user, everything above the home belongs to no one it knows.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare is missing: no user namespace can be made";
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../dotfiles/ostrevane.conf"), settings));
    ASSERT_EQ(::lchown(native(settings).constData(), own->uid, own->gid), 0);
    writeBytes(file, before);
    said = runAs(*own, home, settings, true);
    if (said.contains(QStringLiteral("unshare:")))
        GTEST_SKIP() << "no user namespace can be made here: " << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
    EXPECT_TRUE(onDisk(file).contains("meetingTopic=Renewal")) << onDisk(file).toStdString();
}

namespace {

// Runs `command` through the shell as `account`; its exit code.
int runCommandAs(const TestAccount& account, const QString& command)
{
    return QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                             {QStringLiteral("--reuid=%1").arg(account.uid), QStringLiteral("--regid=%1").arg(account.gid),
                              QStringLiteral("--init-groups"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                              QStringLiteral("-c"), command});
}

} // namespace

// The mode of a folder of the user's group of one reads 0775 whatever its ACL names; the ACL's mask is its group
// bits. A folder or linked file that lets another user or group write is refused and said with the command that
// closes it, and the user's running that command lets the settings through; entries that cannot write are the
// user's business.
TEST(AppSettingsSharedFile, AFolderOrFileAnACLOpensToAnotherUserOrGroupIsRefusedWithTheCommandThatClosesIt)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the program as the test accounts";
    const std::optional<TestAccount> own = testAccount("ostrevane-upg");
    const std::optional<TestAccount> peer = testAccount("ostrevane-peer");
    if (!own || !peer || !testAccount("ostrevane-shared"))
        GTEST_SKIP() << "the test accounts are missing: run scripts/setup --tests as root";
    QTemporaryDir dir;
    if (const std::optional<QString> none = test::noAcls(dir.path()))
        GTEST_SKIP() << none->toStdString();
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QByteArray before = "[General]\nmeetingTopic=Pricing\n";

    // A home made under umask 002 with a dotfiles folder the settings link points into, as the test of the
    // group of one lays it out.
    const QString home = dir.filePath(QStringLiteral("upg"));
    const QString config = home + QStringLiteral("/.config");
    const QString dotfiles = home + QStringLiteral("/dotfiles");
    const QString folder = config + QStringLiteral("/dunmorra");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString settings = folder + QStringLiteral("/Ostrevane.conf");
    const QString file = dotfiles + QStringLiteral("/ostrevane.conf");
    ASSERT_TRUE(QFile::link(QStringLiteral("../../dotfiles/ostrevane.conf"), settings));
    ASSERT_EQ(::lchown(native(settings).constData(), own->uid, own->gid), 0);
    const auto reset = [&] {
        for (const QString& path : {home, config, folder, dotfiles}) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), path}), 0);
            giveTo(path, *own, 0775);
        }
        writeBytes(file, before);
        ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-b"), file}), 0);
        giveTo(file, *own, 0664);
    };

    // The fault's own route: with the folder's mode still 0775 and its group the user's alone, the other user
    // the ACL names can put files there.
    reset();
    ASSERT_EQ(test::setAcl(config, QStringLiteral("u:ostrevane-peer:rwx")), std::nullopt);
    ASSERT_EQ(modeOf(config), mode_t(0775));
    ASSERT_EQ(runCommandAs(*peer, QStringLiteral("touch '%1/planted'").arg(config)), 0);
    ASSERT_TRUE(QFile::remove(config + QStringLiteral("/planted")));

    struct Case {
        const char* what;
        QString path;
        QString entries;
        QString refused;  // the path refused and the command said; empty: loaded and written
        QString remedy;
    };
    const Case cases[] = {
        {"~/.config, another user", config, QStringLiteral("u:ostrevane-peer:rwx"), config,
         QStringLiteral("setfacl -x u:ostrevane-peer ") + config},
        {"~/.config, a group with another member", config, QStringLiteral("g:ostrevane-shared:rwx"), config,
         QStringLiteral("setfacl -x g:ostrevane-shared ") + config},
        {"the dotfiles folder behind the link, another user", dotfiles, QStringLiteral("u:ostrevane-peer:rwx"), dotfiles,
         QStringLiteral("setfacl -x u:ostrevane-peer ") + dotfiles},
        {"the dotfiles folder behind the link, a group with another member", dotfiles,
         QStringLiteral("g:ostrevane-shared:rwx"), dotfiles, QStringLiteral("setfacl -x g:ostrevane-shared ") + dotfiles},
        {"the file the link leads to, another user", file, QStringLiteral("u:ostrevane-peer:rw"), file,
         QStringLiteral("setfacl -x u:ostrevane-peer ") + file},
        {"~/.config, another user masked to reading", config, QStringLiteral("u:ostrevane-peer:rwx,m::r-x"), {}, {}},
        {"~/.config, the user and the user's group of one", config,
         QStringLiteral("u:ostrevane-upg:rwx,g:ostrevane-upg:rwx"), {}, {}},
        {"the dotfiles folder, another user who may only read", dotfiles, QStringLiteral("u:ostrevane-peer:r-x"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        ASSERT_EQ(test::setAcl(c.path, c.entries), std::nullopt);
        QString said = runAs(*own, home, settings);
        if (c.refused.isEmpty()) {
            EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
            EXPECT_TRUE(onDisk(file).contains("meetingTopic=Renewal")) << onDisk(file).toStdString();
            continue;
        }
        EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + c.refused +
                                  QStringLiteral(" can be changed by other users. Ostrevane runs with the default "
                                                 "settings until you run: ") +
                                  c.remedy + QLatin1Char('\n')))
            << said.toStdString();
        EXPECT_EQ(onDisk(file), before);
        // The user runs the command said, and the next start loads and writes the settings.
        ASSERT_EQ(runCommandAs(*own, c.remedy), 0) << c.remedy.toStdString();
        said = runAs(*own, home, settings);
        EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
        EXPECT_TRUE(onDisk(file).contains("meetingTopic=Renewal")) << onDisk(file).toStdString();
    }

    // The user's own file reached without a link is closed as it is read, the ACL's mask with its mode: loaded
    // and written, and no entry of the group class can write it.
    reset();
    ASSERT_TRUE(QFile::remove(settings));
    writeBytes(settings, before);
    giveTo(settings, *own, 0664);
    ASSERT_EQ(test::setAcl(settings, QStringLiteral("u:ostrevane-peer:rw")), std::nullopt);
    QString said = runAs(*own, home, settings);
    EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
    EXPECT_TRUE(onDisk(settings).contains("meetingTopic=Renewal")) << onDisk(settings).toStdString();
    EXPECT_EQ(modeOf(settings) & 077, mode_t(0));

    // In a user namespace that maps only the user, the other user is no one it can name: every entry goes.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare is missing: no user namespace can be made";
    reset();
    ASSERT_EQ(test::setAcl(config, QStringLiteral("u:ostrevane-peer:rwx")), std::nullopt);
    said = runAs(*own, home, settings, true);
    if (said.contains(QStringLiteral("unshare:")))
        GTEST_SKIP() << "no user namespace can be made here: " << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + config +
                              QStringLiteral(" can be changed by other users. Ostrevane runs with the default settings "
                                             "until you run: setfacl -b ") +
                              config + QLatin1Char('\n')))
        << said.toStdString();
    ASSERT_EQ(runCommandAs(*own, QStringLiteral("setfacl -b ") + config), 0);
    said = runAs(*own, home, settings, true);
    EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
}

// A file system without ACLs (ramfs) has nothing past the mode to read: a home of the user's group of one is
// loaded and written there as anywhere.
TEST(AppSettingsSharedFile, OnAFileSystemWithoutACLsAFolderOfTheGroupOfOneIsStillTheUsers)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() || unshare.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and unshare to mount a file system of its own and run the test accounts";
    const std::optional<TestAccount> own = testAccount("ostrevane-upg");
    if (!own)
        GTEST_SKIP() << "the test accounts are missing: run scripts/setup --tests as root";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(native(dir.path()).constData(), 0755), 0);
    const QString home = dir.filePath(QStringLiteral("upg"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QString settings = home + QStringLiteral("/.config/dunmorra/Ostrevane.conf");
    // In a mount namespace of its own: a ramfs on the home, folders made 0775 as under umask 002, an ACL that
    // cannot be set there, then the program's start as the user.
    const QString script = QStringLiteral(
        "set -e; mount -t ramfs none \"$1\"; mkdir -p \"$1/.config/dunmorra\"; chown -R %1:%2 \"$1\"; "
        "chmod 0775 \"$1\" \"$1/.config\"; "
        "if setfacl -m u:ostrevane-peer:rwx \"$1/.config\" 2>/dev/null; then echo 'ACLs here'; exit 0; fi; "
        "HOME=\"$1\" setpriv --reuid=%1 --regid=%2 --init-groups -- /bin/sh -c 'umask 002 && exec \"$0\" \"$@\"' "
        "\"$2\" \"$1/.config/dunmorra/Ostrevane.conf\" 10; cat \"$1/.config/dunmorra/Ostrevane.conf\"")
                               .arg(own->uid)
                               .arg(own->gid);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(unshare, {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                          home, QStringLiteral(OSTREVANE_SETTINGS_WRITER_CHILD)});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(child.readAll());
    if (said.contains(QStringLiteral("mount:")) || said.contains(QStringLiteral("unshare:")))
        GTEST_SKIP() << "no file system of its own can be mounted here: " << said.toStdString();
    if (said.contains(QStringLiteral("ACLs here")))
        GTEST_SKIP() << "ramfs takes ACLs here";
    EXPECT_TRUE(said.contains(QStringLiteral("settings: saved"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("meetingTopic=Renewal"))) << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(settings));
}
