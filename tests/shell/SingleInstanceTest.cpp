// The single-instance guard: where its socket lives, what it does with connections that keep quiet, and
// how it comes back when its server stops.

#include "platform/SingleInstance.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Sets (or, with an empty value, removes) an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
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
    bool m_had;
    QByteArray m_old;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QString logged(const test::ConsoleCapture& console)
{
    return console.lines().join(u'\n');
}

// A later launch asks from another thread: it blocks while it waits for the answer.
bool laterLaunchIsAnswered(const QString& path)
{
    bool answered = false;
    std::thread later([&] { answered = SingleInstance(path).notifyRunningInstance(2s); });
    const bool joined = test::waitUntil([&] { return answered; }, 5s);
    later.join();
    return joined && answered;
}

} // namespace

TEST(SingleInstance, TheSocketLivesInAFolderOnlyTheUserCanEnterAndNeverInASharedOne)
{
    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("cache"));
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache);

    // No runtime folder: the user's cache, never the shared temporary folder.
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", QString());
        const QString path = SingleInstance::defaultSocketPath();
        EXPECT_EQ(path, cache + QStringLiteral("/ostrevane/instance.socket"));
        EXPECT_EQ(modeOf(cache + QStringLiteral("/ostrevane")), mode_t(0700));
    }
    // A runtime folder others may enter is not the user's own.
    const QString openRuntime = dir.filePath(QStringLiteral("open-runtime"));
    ASSERT_TRUE(QDir().mkpath(openRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(openRuntime).constData(), 0755), 0);
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", openRuntime);
        EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(cache));
        EXPECT_FALSE(QFileInfo::exists(openRuntime + QStringLiteral("/ostrevane")));
    }
    // A private runtime folder is used; a folder of ours there left open to others is closed first.
    const QString runtimeDir = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtimeDir + QStringLiteral("/ostrevane")));
    ASSERT_EQ(::chmod(QFile::encodeName(runtimeDir).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(runtimeDir + QStringLiteral("/ostrevane")).constData(), 0777), 0);
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtimeDir);
        EXPECT_EQ(SingleInstance::defaultSocketPath(), runtimeDir + QStringLiteral("/ostrevane/instance.socket"));
        EXPECT_EQ(modeOf(runtimeDir + QStringLiteral("/ostrevane")), mode_t(0700));
    }

    // A folder someone else made first (as another local user would, to answer every launch) is passed by.
    if (::geteuid() == 0) {
        const QString taken = dir.filePath(QStringLiteral("taken-runtime"));
        ASSERT_TRUE(QDir().mkpath(taken + QStringLiteral("/ostrevane")));
        ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(taken + QStringLiteral("/ostrevane")).constData(), 65534, 65534), 0);
        test::ConsoleCapture console;
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", taken);
        EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(cache));
        EXPECT_TRUE(logged(console).contains(QStringLiteral("/ostrevane belongs to another user")))
            << logged(console).toStdString();
    }
    // Something else than a folder in the folder's place is not entered either.
    const QString fileRuntime = dir.filePath(QStringLiteral("file-runtime"));
    ASSERT_TRUE(QDir().mkpath(fileRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(fileRuntime).constData(), 0700), 0);
    ASSERT_EQ(::symlink("/tmp", QFile::encodeName(fileRuntime + QStringLiteral("/ostrevane")).constData()), 0);
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", fileRuntime);
        EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(cache));
    }
}

TEST(SingleInstance, AFolderInTheSocketsPlaceIsSaidAndEveryLaunchPassesItBy)
{
    QTemporaryDir dir;
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")));
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", QString());
    const QString blocked = dir.filePath(QStringLiteral("cache/ostrevane/instance.socket"));
    ASSERT_TRUE(QDir().mkpath(blocked));

    test::ConsoleCapture console;
    SingleInstance first;
    EXPECT_EQ(first.socketPath(), dir.filePath(QStringLiteral("cache/ostrevane/instance-2.socket")));
    EXPECT_TRUE(logged(console).contains(blocked + QStringLiteral(" is a folder, not a socket")))
        << logged(console).toStdString();
    EXPECT_FALSE(first.notifyRunningInstance(500ms));
    ASSERT_TRUE(first.listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    // A later launch takes the same way round, and finds the first.
    EXPECT_EQ(SingleInstance().socketPath(), first.socketPath());
    EXPECT_TRUE(laterLaunchIsAnswered(first.socketPath()));
    EXPECT_EQ(shown.size(), 1);

    // Given a place that is taken: it says so rather than "Unknown error 21", and listens once it is free.
    SingleInstance::Timing quick;
    quick.watchInterval = 100ms;
    SingleInstance fixed(blocked, quick);
    EXPECT_FALSE(fixed.listen());
    EXPECT_TRUE(logged(console).contains(QStringLiteral("cannot listen for later launches: ") + blocked +
                                         QStringLiteral(" is a folder, not a socket")))
        << logged(console).toStdString();
    EXPECT_FALSE(logged(console).contains(QStringLiteral("Unknown error")));
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    EXPECT_TRUE(test::waitUntil([&] { return fixed.isListening(); }, 5s));
    EXPECT_TRUE(logged(console).contains(QStringLiteral("listening for later launches again")));
    EXPECT_TRUE(laterLaunchIsAnswered(blocked));
}

TEST(SingleInstance, AConnectionThatKeepsQuietIsDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.socket"));
    SingleInstance::Timing timing;
    timing.requestTimeout = 300ms;
    SingleInstance instance(path, timing);
    ASSERT_TRUE(instance.listen());

    QLocalSocket quiet;
    quiet.connectToServer(path);
    ASSERT_TRUE(quiet.waitForConnected(2000));
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(test::waitUntil([&] { return quiet.state() == QLocalSocket::UnconnectedState; }, 5s));
    EXPECT_GE(held.elapsed(), 250);
    // Launches still get through afterwards.
    EXPECT_TRUE(laterLaunchIsAnswered(path));
}

TEST(SingleInstance, AServerThatStopsIsNoticedAndListensAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.socket"));
    SingleInstance::Timing timing;
    timing.requestTimeout = 300ms;
    timing.watchInterval = 100ms;
    SingleInstance instance(path, timing);
    ASSERT_TRUE(instance.listen());
    test::ConsoleCapture console;

    // The socket file removed under it (a cleaner of old files): later launches would find nobody.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(test::waitUntil([&] { return logged(console).contains(QStringLiteral("listening for later launches again")); }, 5s))
        << logged(console).toStdString();
    EXPECT_TRUE(logged(console).contains(QStringLiteral("stopped listening for later launches (its socket file was removed)")));
    EXPECT_TRUE(laterLaunchIsAnswered(path));

    // Out of descriptors: accepting a connection fails, and Qt closes the server and deletes its socket file
    // without a word. Every free descriptor below a lowered limit is taken, but one for the client.
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    int highest = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.toInt());
    struct rlimit lowered = original;
    lowered.rlim_cur = rlim_t(highest) + 4;
    std::vector<int> fillers;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();
    const qsizetype before = console.lines().size();
    QLocalSocket client;
    client.connectToServer(path);
    // The server tries to accept with no descriptor left, and stops.
    const bool stopped = test::waitUntil([&] { return !instance.isListening(); }, 5s);
    for (const int fd : fillers)
        ::close(fd);
    client.abort();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(test::waitUntil([&] { return instance.isListening(); }, 5s));
    const QString after = console.lines().mid(before).join(u'\n');
    // Qt's "Unknown error 24" is said in the system's words.
    EXPECT_TRUE(after.contains(QStringLiteral("Too many open files"))) << after.toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("Unknown error"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("stopped listening for later launches"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("listening for later launches again"))) << after.toStdString();
    EXPECT_TRUE(laterLaunchIsAnswered(path));
}

TEST(SingleInstance, LaunchesAtTheSameMomentStartExactlyOneCopy)
{
    constexpr int kLaunches = 6;
    constexpr int kRounds = 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.socket"));
    for (int round = 0; round < kRounds; ++round) {
        // A socket file left by the round before, as a crashed copy leaves one.
        std::vector<std::unique_ptr<QProcess>> launches;
        const qint64 startAt = QDateTime::currentMSecsSinceEpoch() + 1500;
        for (int i = 0; i < kLaunches; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral(SINGLE_INSTANCE_LAUNCH),
                           {path, QString::number(startAt), QString::number(kLaunches - 1)});
            launches.push_back(std::move(process));
        }
        QStringList outcomes;
        for (const auto& process : launches) {
            ASSERT_TRUE(process->waitForFinished(30000));
            outcomes.append(QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed());
        }
        const QString all = outcomes.join(QStringLiteral(" | "));
        EXPECT_EQ(outcomes.filter(QStringLiteral("running")).size(), 1) << "round " << round << ": " << all.toStdString();
        EXPECT_EQ(outcomes.filter(QStringLiteral("handed over")).size(), kLaunches - 1) << all.toStdString();
        // The one that ran was asked by every other launch.
        EXPECT_EQ(outcomes.filter(QStringLiteral("shown %1").arg(kLaunches - 1)).size(), 1) << all.toStdString();
    }
}

TEST(SingleInstance, OnlyTheLockHolderListensAndALaterLaunchHandsOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("instance.socket"));
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Launch::First);
    EXPECT_TRUE(first.isListening());
    EXPECT_EQ(modeOf(first.lockPath()), mode_t(0600));

    // A copy that would listen anyway (the old way) does not take the live socket away.
    {
        test::ConsoleCapture console;
        SingleInstance second(path);
        EXPECT_FALSE(second.listen());
        EXPECT_TRUE(logged(console).contains(QStringLiteral("another copy holds ") + first.lockPath()))
            << logged(console).toStdString();
    }
    EXPECT_TRUE(laterLaunchIsAnswered(path));

    // A holder that stops answering: a later launch waits, then ends rather than starting a second copy.
    SingleInstance held(dir.filePath(QStringLiteral("held.socket")));
    ASSERT_TRUE(held.listen());
    const QString heldSocket = held.socketPath();
    ASSERT_TRUE(QFile::remove(heldSocket));
    QElapsedTimer waited;
    waited.start();
    {
        test::ConsoleCapture console;
        EXPECT_EQ(SingleInstance(heldSocket).claim(300ms), SingleInstance::Launch::NoAnswer);
        EXPECT_TRUE(logged(console).contains(QStringLiteral("did not answer"))) << logged(console).toStdString();
    }
    EXPECT_GE(waited.elapsed(), 250);
}
