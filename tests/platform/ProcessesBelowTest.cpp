#include "platform/ProcessesBelow.h"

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
#include <vector>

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

// A program below a shell counts as one it ran for a file once it has run its time, unless the shell (or a
// look-up of its own) reads what it writes, or it reads a pipe that is not the shell's own input.
TEST(ProcessesBelow, AProgramIsToldFromTheLookUpsAndFiltersByItsInputAndOutput)
{
    // A program named like the rest of a status line, across lines.
    QTemporaryDir dir;
    const QString oddName = QStringLiteral("a)\n1 2 (b");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath(oddName)));
    const QString odd = QLatin1Char('\'') + dir.filePath(oddName) + QLatin1Char('\'');
    struct Case {
        const char* what;
        QString script;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"writes where the shell does", QStringLiteral("sleep 4; :"), QStringLiteral("sleep")},
        {"run by a launcher with its output sent away", QStringLiteral("sleep 4 >/dev/null 2>&1; :"),
         QStringLiteral("sleep")},
        {"a name with ')' and a line break", odd + QStringLiteral(" 4 >/dev/null; :"), oddName},
        {"a look-up", QStringLiteral("x=$(sleep 4); :"), std::nullopt},
        {"a look-up piped into a filter whose output the shell reads", QStringLiteral("x=$(sleep 4 | cat); :"),
         std::nullopt},
        {"a filter", QStringLiteral("echo x | sleep 4; :"), std::nullopt},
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
