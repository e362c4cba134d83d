// The program itself: a second launch hands over to the first (also without a runtime folder), SIGTERM
// quits through the save with a clean exit (under the sanitizers, a leak at exit would fail it too), and a
// settings file that is a named pipe holds nothing up.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

QString programPath()
{
    return qEnvironmentVariable("OSTREVANE_BUILD_DIR") + QStringLiteral("/shell/ostrevane");
}

// `runtimeDir` empty: none at all. The renderer's sandbox is left to the program to decide.
void prepare(QProcess& process, const QString& runtimeDir, const QMap<QString, QString>& more = {})
{
    // Starts from the test's own environment, so only the variables named here and in `more`
    // differ from it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program make its windows with no display server at all.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (runtimeDir.isEmpty())
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // Taken out so the test's own environment cannot decide whether the report renderer is
    // sandboxed; the program alone decides, which the first test checks for root.
    environment.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    // Applied last, so these override anything set above, XDG_RUNTIME_DIR included.
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    // Both streams come through one channel, so a single readAll sees every log line whichever
    // stream wrote it.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

// The program, started, with its output gathered as it comes.
struct Launched {
    Launched(const QString& runtimeDir, const QMap<QString, QString>& more = {})
    {
        // The environment and the readyRead connection are both set before start, so no early
        // output is lost.
        prepare(process, runtimeDir, more);
        // Each chunk is appended as it arrives, so text split across two chunks is still found by
        // contains.
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(programPath(), {});
    }
    ~Launched()
    {
        // A copy still running, as after a failed assertion, is killed and waited for, so it never
        // outlives its test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // True as soon as the gathered output holds the text; false after 60 s.
    bool waitFor(const char* text) { return test::waitUntil([&] { return output.contains(text); }, 60s); }
    // SIGTERM, then the exit; true when it ended by itself with status 0.
    bool terminate()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        // On a timeout it returns without killing; the destructor does that.
        if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s))
            return false;
        // Output written just before the exit may not have come through readyRead yet.
        output += process.readAll();
        // A crash or a death by signal is not a NormalExit, so only an exit the program made
        // itself, with code 0, passes.
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QProcess process;
    QByteArray output;
};

} // namespace

TEST(Program, SecondLaunchShowsTheFirstAndSigtermQuitsCleanly)
{
    QTemporaryDir runtime;
    // Owner-only, and the same folder is given to both launches, so the second can find the first
    // through it.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray firstOutput;
    QProcess first;
    prepare(first, runtime.path());
    QObject::connect(&first, &QProcess::readyRead, [&] { firstOutput += first.readAll(); });
    first.start(programPath(), {});
    // Only proves the process started; the launched line below proves the program is up and able
    // to take another launch.
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return firstOutput.contains("[Shell] launched"); }, 60s)) << firstOutput.toStdString();

    QProcess second;
    prepare(second, runtime.path());
    second.start(programPath(), {});
    // A second copy that kept running instead of handing over would time this out.
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    // The hand-over seen from the first copy's side as well; no timeout is given, so the helper's
    // default applies.
    ASSERT_TRUE(test::waitUntil([&] { return firstOutput.contains("another launch asked for the control window"); }))
        << firstOutput.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60s));
    // Collects whatever came after the last readyRead before the messages are checked.
    firstOutput += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << firstOutput.toStdString();
    // No session ran: nothing is said to be saved.
    EXPECT_TRUE(firstOutput.contains("[Shell] no session to save; quitting")) << firstOutput.toStdString();
    // Checked on its own, so a quit that found no session cannot also claim a save.
    EXPECT_FALSE(firstOutput.contains("session saved")) << firstOutput.toStdString();
    // As root, the program itself lets the report's renderer run without its sandbox, and says so.
    EXPECT_EQ(firstOutput.contains("running as root: the PDF report renders without Chromium's sandbox"),
              ::geteuid() == 0)
        << firstOutput.toStdString();
}

TEST(Program, WithoutARuntimeFolderTheGuardLivesInAFolderOfTheUsersOwnCache)
{
    QTemporaryDir cache;
    const QMap<QString, QString> env{{QStringLiteral("XDG_CACHE_HOME"), cache.path()}};
    // An empty runtimeDir removes XDG_RUNTIME_DIR, so the program must fall back to the cache
    // folder given here.
    Launched first(QString(), env);
    ASSERT_TRUE(first.waitFor("[Shell] launched")) << first.output.toStdString();
    const QString folder = cache.filePath(QStringLiteral("ostrevane"));
    struct stat info {};
    // lstat, not stat: a symbolic link at this path would be seen as a link, not followed, and
    // fail the checks below.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    // Only the owner may list or enter it, and it must belong to the user running the test.
    EXPECT_EQ(info.st_mode & 0777, mode_t(0700));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/instance.socket")).exists());

    Launched second(QString(), env);
    ASSERT_TRUE(test::waitUntil([&] { return second.process.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(second.process.exitCode(), 0);
    // The second copy's own message, as well as its exit code 0.
    EXPECT_TRUE(second.output.contains("already running")) << second.output.toStdString();
    EXPECT_TRUE(first.waitFor("another launch asked for the control window")) << first.output.toStdString();
    EXPECT_TRUE(first.terminate()) << first.output.toStdString();
}

TEST(Program, ANamedPipeInPlaceOfTheSettingsFileNeitherHoldsTheLaunchNorSigterm)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryDir config;
    // The settings path under XDG_CONFIG_HOME, which the program names in its message below.
    const QString settings = config.filePath(QStringLiteral("dunmorra/Ostrevane.conf"));
    ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("dunmorra"))));
    // Opening a FIFO for reading blocks until a writer opens it, so a program that opened it would
    // hang at launch or at the save on SIGTERM.
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);

    Launched program(runtime.path(), {{QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
    ASSERT_TRUE(program.waitFor("[Shell] launched")) << program.output.toStdString();
    EXPECT_TRUE(program.output.contains(QFile::encodeName(settings) + " is a named pipe, not a settings file: running "
                                                                       "with the default settings"))
        << program.output.toStdString();
    // The quit must still end by itself with exit 0.
    EXPECT_TRUE(program.terminate()) << program.output.toStdString();
    struct stat info {};
    // Still a pipe afterwards: the program did not replace it with a file of its own.
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(Program, LaunchesAtTheSameMomentLeaveOneCopyRunningWithItsSettingsClosedToOthers)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryDir config;
    const QMap<QString, QString> env{{QStringLiteral("XDG_CONFIG_HOME"), config.path()}};
    constexpr int kLaunches = 4;
    std::vector<std::unique_ptr<Launched>> launches;
    // All four are started without waiting in between, so their starts overlap and they race for
    // the guard.
    for (int i = 0; i < kLaunches; ++i)
        launches.push_back(std::make_unique<Launched>(runtime.path(), env));
    // All but one hand over and end; the one left runs.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Polled until exactly three have ended; 90 s allows for four copies starting at the
            // same time.
            return std::count_if(launches.begin(), launches.end(), [](const auto& l) {
                       return l->process.state() == QProcess::NotRunning;
                   }) == kLaunches - 1;
        },
        90s));
    // The one copy left running; if two had stayed running, the count above could not have reached
    // three.
    Launched* running = nullptr;
    for (const auto& launch : launches) {
        if (launch->process.state() != QProcess::NotRunning) {
            running = launch.get();
            continue;
        }
        // Reads the rest of an ended copy's output before its message is checked.
        launch->output += launch->process.readAll();
        EXPECT_EQ(launch->process.exitCode(), 0) << launch->output.toStdString();
        EXPECT_TRUE(launch->output.contains("already running: asked it to show its control window"))
            << launch->output.toStdString();
    }
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(running->waitFor("[Shell] launched")) << running->output.toStdString();
    // Still the only one a moment later.
    test::waitUntil([] { return false; }, 1s);
    // A copy that lost the race but had not yet ended would still leave this one running, but a
    // survivor that quit late would show here.
    EXPECT_NE(running->process.state(), QProcess::NotRunning);

    // Permission bits of a path without following links; a failed lstat is recorded as a failure
    // and yields 0.
    const auto mode = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 0777;
    };
    // The folder 0700 and the file 0600, so no other user can read the settings.
    EXPECT_EQ(mode(config.filePath(QStringLiteral("dunmorra"))), mode_t(0700));
    EXPECT_EQ(mode(config.filePath(QStringLiteral("dunmorra/Ostrevane.conf"))), mode_t(0600));
    EXPECT_TRUE(running->terminate()) << running->output.toStdString();
}
