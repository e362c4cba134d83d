// The program itself: a second launch hands over to the first, and SIGTERM quits through the save
// with a clean exit (under the sanitizers, a leak at exit would fail it too).

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

QString programPath()
{
    return qEnvironmentVariable("OSTREVANE_BUILD_DIR") + QStringLiteral("/shell/ostrevane");
}

void prepare(QProcess& process, const QString& runtimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
}

} // namespace

TEST(Program, SecondLaunchShowsTheFirstAndSigtermQuitsCleanly)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray firstOutput;
    QProcess first;
    prepare(first, runtime.path());
    QObject::connect(&first, &QProcess::readyRead, [&] { firstOutput += first.readAll(); });
    first.start(programPath(), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return firstOutput.contains("[Shell] launched"); }, 60s)) << firstOutput.toStdString();

    QProcess second;
    prepare(second, runtime.path());
    second.start(programPath(), {});
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return firstOutput.contains("another launch asked for the control window"); }))
        << firstOutput.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60s));
    firstOutput += first.readAll();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << firstOutput.toStdString();
    EXPECT_TRUE(firstOutput.contains("session saved; quitting")) << firstOutput.toStdString();
}
