#include "platform/ProcessesBelow.h"

#include "tests/support/QStringPrinter.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrevane {
namespace {

using namespace std::chrono_literals;

TEST(ProcessesBelow, ChildrenListsAreReadAsTheKernelWritesThem)
{
    struct Case {
        const char* text;
        bool cutShort;
        std::size_t most;
        std::vector<pid_t> pids;
    };
    const Case cases[] = {
        {"12 345 6789 ", false, 10, {12, 345, 6789}},
        {"", false, 10, {}},
        {"12 345 67", true, 10, {12, 345}}, // the last number may go on past what was read
        {"12 345 67", false, 10, {12, 345, 67}},
        {"1 2 3 4 ", false, 2, {1, 2}},
        {"12 x 7 ", false, 10, {12}},
        {"12 7x ", false, 10, {12}},
        {"99999999999999999999 5 ", false, 10, {}},
        {"0 5\n", false, 10, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseChildrenList(c.text, std::strlen(c.text), c.cutShort, c.most), c.pids);
    }
}

// A shell standing for xdg-open, in a process group of its own that is ended with it.
class Root {
public:
    explicit Root(const QString& script)
    {
        m_process.setProgram(QStringLiteral("/bin/sh"));
        m_process.setArguments({QStringLiteral("-c"), script});
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        m_process.waitForStarted();
        m_start = processStart(pid());
    }
    ~Root()
    {
        if (pid() > 0)
            ::kill(-pid(), SIGKILL);
        m_process.waitForFinished(10'000);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    pid_t pid() const { return pid_t(m_process.processId()); }
    std::optional<qulonglong> start() const { return m_start; }

private:
    QProcess m_process;
    std::optional<qulonglong> m_start;
};

// One CPU this process may run on.
int firstCpu()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 0;
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &cpus))
        ++cpu;
    return cpu;
}

// A program below a shell counts as one it ran for a file once it has run its time, unless the shell (or a
// look-up of its own) reads what it writes, or it reads a pipe that is not the shell's own input.
TEST(ProcessesBelow, AProgramIsToldFromTheLookUpsAndFiltersByItsInputAndOutput)
{
    // A program named like the rest of a status line, across lines.
    QTemporaryDir dir;
    const QString oddName = QStringLiteral("a)\n1 2 (b");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath(oddName)));
    const QString odd = QLatin1Char('\'') + dir.filePath(oddName) + QLatin1Char('\'');
    // A pipe read by none of the processes below the shell: this test holds its only reader.
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int fifoReader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    // For a process that keeps a CPU busy and another that waits for it.
    const int cpu = firstCpu();
    struct Case {
        const char* what;
        QString script;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"writes where the shell does", QStringLiteral("sleep 4; :"), QStringLiteral("sleep")},
        {"run by a launcher with its output sent away", QStringLiteral("sleep 4 >/dev/null 2>&1; :"),
         QStringLiteral("sleep")},
        {"writes where the shell's errors go", QStringLiteral("(sleep 4 >&2); :"), QStringLiteral("sleep")},
        {"a name with ')' and a line break", odd + QStringLiteral(" 4 >/dev/null; :"), oddName},
        {"a look-up", QStringLiteral("x=$(sleep 4); :"), std::nullopt},
        {"a look-up piped into a filter whose output the shell reads", QStringLiteral("x=$(sleep 4 | cat); :"),
         std::nullopt},
        {"a filter", QStringLiteral("echo x | sleep 4; :"), std::nullopt},
        // As a look-up is while the shell starts the process that reads it after the others were listed.
        {"writes into a pipe read by none of them",
         QStringLiteral("(sleep 4 >'%1'); :").arg(QFile::decodeName(fifo)), std::nullopt},
        // As xdg-open's tests of the desktop are on a busy machine (`xprop -root | grep ... >/dev/null`): the
        // CPU it would run on is kept busy by a filter, and it waits for its turn far longer than it runs.
        {"a look-up whose output is sent away, waiting for a CPU",
         QStringLiteral(": | taskset -c %1 sh -c 'while :; do :; done' & "
                        "taskset -c %1 chrt -i 0 sh -c 'while :; do :; done' >/dev/null; :")
             .arg(cpu),
         std::nullopt},
        // Its parent has yet to reap it: it has ended, holding no files at all, and shows nothing.
        {"a look-up that has ended and is reaped late", QStringLiteral("x=$(/bin/true & exec sleep 4); :"),
         std::nullopt},
        {"a program that has ended and is reaped late", QStringLiteral("/bin/true & exec sleep 4"), std::nullopt},
        {"look-ups that end all the time",
         QStringLiteral("x=$(i=0; while [ $i -lt 100000 ]; do /bin/true; i=$((i+1)); done); :"), std::nullopt},
        // More of them than a look goes through; the program, started first, is still among those it does.
        {"a program among 400 idle look-ups",
         odd + QStringLiteral(" 6 >/dev/null & x=$(i=0; while [ $i -lt 400 ]; do sleep 6 & i=$((i+1)); done; wait); "
                              "wait"),
         oddName},
    };
    for (const ChildrenFrom from : {ChildrenFrom::Kernel, ChildrenFrom::ProcessTable}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (from == ChildrenFrom::Kernel ? "" : ", process table"));
            Root root(c.script);
            ASSERT_TRUE(root.start());
            // Looked at as the opener does, every 100 ms, for 1.5 s: the program's age is reached after 0.3 s.
            std::optional<QString> found;
            QElapsedTimer elapsed;
            elapsed.start();
            while (elapsed.elapsed() < 1500 && !found) {
                const ProgramLook look = lookForProgramBelow(root.pid(), *root.start(), 300ms, from);
                EXPECT_TRUE(look.stillThere);
                found = look.shownBy;
                QThread::msleep(100);
            }
            EXPECT_EQ(found, c.found);
        }
    }
    ::close(fifoReader);
}

// A process whose first thread has ended runs on while another of its threads does, and /proc shows its first
// thread's end (state Z, no files) all that while: it is still a program that runs.
TEST(ProcessesBelow, AProgramWhoseFirstThreadHasEndedRunsOnInItsOtherThreads)
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
    const pid_t self = ::getpid();
    const std::optional<qulonglong> selfStart = processStart(self);
    ASSERT_TRUE(selfStart);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread([] {
            ::sleep(4);
            ::_exit(0);
        }).detach();
        // The first thread alone ends, as pthread_exit has it end, but without unwinding through the test.
        ::syscall(SYS_exit, 0);
    }
    const auto firstThreadEnded = [child] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    EXPECT_TRUE(test::waitUntil(firstThreadEnded, 2s));
    for (const ChildrenFrom from : {ChildrenFrom::Kernel, ChildrenFrom::ProcessTable}) {
        SCOPED_TRACE(from == ChildrenFrom::Kernel ? "kernel" : "process table");
        std::optional<QString> found;
        EXPECT_TRUE(test::waitUntil(
            [&] { return (found = lookForProgramBelow(self, *selfStart, 300ms, from).shownBy).has_value(); }, 2s));
        EXPECT_EQ(found, name);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A program that had to wait for a CPU and then sleeps, as a look-up waiting for a reply on a busy machine
// does, has not run for the time it waited: a filter keeps the one CPU it may run on busy for 2 s, while it
// keeps asking for it (at the lowest priority), and then it sleeps.
TEST(ProcessesBelow, TheTimeAProgramWaitedForACpuIsNotCountedAsRunning)
{
    QTemporaryDir dir;
    const QString done = QLatin1Char('\'') + dir.filePath(QStringLiteral("done")) + QLatin1Char('\'');
    Root root(QStringLiteral(": | taskset -c %1 sh -c 'timeout 2 sh -c \"while :; do :; done\"; touch %2' & "
                             "taskset -c %1 nice -n 19 sh -c 'while [ ! -e %2 ]; do :; done; exec sleep 10' "
                             ">/dev/null; :")
                  .arg(firstCpu())
                  .arg(done));
    ASSERT_TRUE(root.start());
    const auto asleep = [&root] {
        QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(root.pid()));
        if (!list.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& child : list.readAll().split(' ')) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(child)));
            if (!child.isEmpty() && stat.open(QIODevice::ReadOnly) && stat.readAll().contains("(sleep) S "))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(test::waitUntil(asleep, 20s));
    const ProgramLook waited = lookForProgramBelow(root.pid(), *root.start(), 1000ms);
    EXPECT_TRUE(waited.stillThere);
    EXPECT_EQ(waited.shownBy, std::nullopt);
    // Asleep from then on, it has run that long once its time less the wait has.
    std::optional<QString> found;
    EXPECT_TRUE(test::waitUntil(
        [&] { return (found = lookForProgramBelow(root.pid(), *root.start(), 1000ms).shownBy).has_value(); }, 5s));
    EXPECT_EQ(found, QStringLiteral("sleep"));
}

TEST(ProcessesBelow, AProcessGoneOrAnotherUnderItsIdIsNotLookedBelow)
{
    Root root(QStringLiteral("sleep 4; :"));
    ASSERT_TRUE(root.start());
    ASSERT_TRUE(
        test::waitUntil([&] { return lookForProgramBelow(root.pid(), *root.start(), 0ms).shownBy.has_value(); }));
    // Another process given the same id started later.
    const ProgramLook other = lookForProgramBelow(root.pid(), *root.start() + 1, 0ms);
    EXPECT_FALSE(other.stillThere);
    EXPECT_FALSE(other.shownBy);

    QProcess ended;
    ended.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(ended.waitForFinished(10'000));
    const ProgramLook gone = lookForProgramBelow(pid_t(ended.processId()), 0, 0ms);
    EXPECT_FALSE(gone.stillThere);
    EXPECT_FALSE(gone.shownBy);
}

} // namespace
} // namespace ostrevane
