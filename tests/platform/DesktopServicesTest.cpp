#include "platform/DesktopServices.h"

#include "tests/support/FakeOpener.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QElapsedTimer>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

#include <unistd.h>

namespace ostrevane {
namespace {

using test::BareDesktop;
using test::FakeOpener;

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A real PDF: the desktop's opener tells a file's type by its content.
        m_report = m_dir.filePath(QStringLiteral("report.pdf"));
        QPdfWriter writer(m_report);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Debrief"));
    }

    QTemporaryDir m_dir;
    QString m_report;
};

TEST_F(DesktopServicesTest, TheOpenersExitStatusSaysWhetherTheFileWasOpened)
{
    DesktopServices& desktop = DesktopServices::system();
    struct Case {
        int exitCode;
        bool reveal;
        QString argument; // what the opener is handed, and what is told when it fails
    };
    // Revealing asks the file managers first; with none on the bus (as here), the folder is opened instead, and
    // it is the folder that could not be opened.
    for (const Case& c : {Case{3, false, m_report}, Case{0, false, m_report}, Case{3, true, m_dir.path()},
                          Case{0, true, m_dir.path()}, Case{4, false, m_report}}) {
        SCOPED_TRACE(testing::Message() << "exit " << c.exitCode << (c.reveal ? " reveal" : " open"));
        FakeOpener opener(c.exitCode);
        QStringList told;
        const auto tell = [&](const QString& path) { told.append(path); };
        if (c.reveal)
            desktop.revealFile(m_report, tell);
        else
            desktop.openFile(m_report, tell);
        ASSERT_TRUE(opener.waitForRuns(1));
        QCoreApplication::processEvents();
        EXPECT_EQ(opener.runs(), QList<QStringList>{{c.argument}});
        EXPECT_EQ(told, c.exitCode == 0 ? QStringList{} : QStringList{c.argument});
    }

    // A file removed meanwhile (xdg-open's 2: "does not exist") has no program missing: nothing is told.
    const QString removed = m_dir.filePath(QStringLiteral("removed.pdf"));
    FakeOpener opener(2);
    bool notOpened = false;
    desktop.openFile(removed, [&](const QString&) { notOpened = true; });
    ASSERT_TRUE(opener.waitForRuns(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.runs(), QList<QStringList>{{removed}});
    EXPECT_FALSE(notOpened);
}

// The desktop's own xdg-open on a desktop it does not recognise runs the program it finds in the foreground
// and ends with that program's status. A program that showed the file and then ended with a failure did open
// it; only an opener that found nothing, or a program that failed before it could show anything, is told.
TEST_F(DesktopServicesTest, OnADesktopXdgOpenDoesNotKnowAViewersOwnFailureAfterShowingTheFileIsNotTold)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs on an X display with a bare window manager";
    struct Case {
        const char* what;
        BareDesktop::Viewer viewer;
        int shownFor; // seconds
        int viewerExit;
        int viewerRuns;
        bool told;
        BareDesktop::LookUps lookUps = BareDesktop::LookUps::Reaped;
    };
    using V = BareDesktop::Viewer;
    const Case cases[] = {
        {"no program at all: xdg-open's 3, nothing run", V::None, 0, 0, 0, true},
        {"the PDF viewer fails before it shows anything: 4", V::PdfDefault, 0, 1, 1, true},
        {"the PDF viewer shows the file 2 s and ends with 1: 4 after it", V::PdfDefault, 2, 1, 1, false},
        {"the PDF viewer shows the file 2 s and ends with 0", V::PdfDefault, 2, 0, 1, false},
        {"$BROWSER shows the file 1 s, twice, ending with 1 each time: 3 after them", V::Browser, 1, 1, 2, false},
        // The launcher's shell keeps the redirection on itself while the viewer runs: nothing below xdg-open
        // writes where xdg-open does.
        {"a launcher runs the viewer quietly; it shows the file 2 s and ends with 1: 4 after it",
         V::PdfDefaultQuiet, 2, 1, 1, false},
        {"a launcher runs the viewer quietly; it fails before it shows anything: 4", V::PdfDefaultQuiet, 0, 1, 1,
         true},
        // What has ended shows nothing, however long it waits to be reaped.
        {"no program at all, after look-ups that ended and were reaped 2 s late: 3", V::None, 0, 0, 0, true,
         BareDesktop::LookUps::ReapedLate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareDesktop bare(c.viewer, c.shownFor, c.viewerExit, c.lookUps);
        FakeOpener opener(FakeOpener::Real{});
        std::optional<QString> told;
        DesktopServices::system().openFile(m_report, [&](const QString& path) { told = path; });
        ASSERT_TRUE(opener.waitForRuns(1, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        EXPECT_EQ(opener.runs(), QList<QStringList>{{m_report}});
        const QList<BareDesktop::ViewerRun> runs = bare.viewerRuns();
        ASSERT_EQ(runs.size(), c.viewerRuns);
        for (const BareDesktop::ViewerRun& run : runs) {
            EXPECT_EQ(run.arguments, QStringList{m_report});
            EXPECT_EQ(run.shown, c.shownFor > 0) << "the viewer's window stayed up its time";
        }
        EXPECT_EQ(told, c.told ? std::optional(m_report) : std::nullopt);
    }
}

// Idle processes of another user (nobody), as a busy machine has: shells of that user start them, a few side
// by side, and wait for them. They are ended by their ids when this goes, and the shells then end with them.
class IdleStrangers {
public:
    explicit IdleStrangers(int count)
    {
        constexpr int kShells = 4;
        m_shell.setProgram(QStringLiteral("setpriv"));
        m_shell.setArguments(
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("cd /; for shell in $(seq %1); do ( i=0; while [ $i -lt %2 ]; do i=$((i+1)); "
                            "sleep 300 & echo $!; done; echo started; wait ) & done; wait")
                 .arg(kShells)
                 .arg((count + kShells - 1) / kShells)});
        m_shell.start();
        m_shell.waitForStarted();
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (out.count("started\n") < kShells && m_shell.state() == QProcess::Running &&
               waited.elapsed() < 120'000) {
            m_shell.waitForReadyRead(1000);
            out += m_shell.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n'))
            if (const pid_t pid = pid_t(line.toLong()); pid > 0)
                m_pids.push_back(pid);
    }
    ~IdleStrangers()
    {
        for (const pid_t pid : m_pids) {
            // Only one of ours still: a sleep whose id was not taken by another process since.
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n")
                ::kill(pid, SIGKILL);
        }
        m_shell.waitForFinished(30'000);
    }
    IdleStrangers(const IdleStrangers&) = delete;
    IdleStrangers& operator=(const IdleStrangers&) = delete;

    // How many are running as nobody now (setpriv refuses past nobody's process limit).
    int running() const
    {
        int count = 0;
        for (const pid_t pid : m_pids) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n")
                ++count;
        }
        return count;
    }

private:
    QProcess m_shell;
    std::vector<pid_t> m_pids;
};

// The ticks of a 10-ms timer over `span` while the event loop runs.
int ticksOver(std::chrono::milliseconds span)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return ticks;
}

// While a viewer runs below xdg-open, the program keeps its event loop, however many processes the machine
// runs: its timer ticks as often as without the opener, on the same machine just before.
TEST_F(DesktopServicesTest, AViewerRunningAmongThousandsOfProcessesDoesNotHoldUpTheEventLoop)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs on an X display with a bare window manager";
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting processes of another user needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "no setpriv";
    constexpr int kStrangers = 3000;
    IdleStrangers strangers(kStrangers);
    test::waitUntil([&] { return strangers.running() >= kStrangers; }, std::chrono::seconds(20));
    if (strangers.running() < kStrangers)
        GTEST_SKIP() << "only " << strangers.running() << " processes of another user could be started";

    constexpr std::chrono::milliseconds kSpan{3000};
    const int alone = ticksOver(kSpan);
    BareDesktop bare(BareDesktop::Viewer::PdfDefaultQuiet, 5, 0);
    FakeOpener opener(FakeOpener::Real{});
    bool notOpened = false;
    DesktopServices::system().openFile(m_report, [&](const QString&) { notOpened = true; });
    const int opening = ticksOver(kSpan);
    ASSERT_TRUE(opener.waitForRuns(1, std::chrono::seconds(60)));
    QCoreApplication::processEvents();
    EXPECT_EQ(bare.viewerRuns().size(), 1);
    EXPECT_FALSE(notOpened);
    EXPECT_GE(double(opening), 0.8 * double(alone)) << opening << " ticks while opening, " << alone << " alone";
}

TEST_F(DesktopServicesTest, AnOpenerThatCannotBeStartedIsTold)
{
    FakeOpener opener(FakeOpener::Unstartable{});
    std::optional<QString> told;
    DesktopServices::system().openFile(m_report, [&](const QString& path) { told = path; });
    EXPECT_TRUE(test::waitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(told, m_report);
    EXPECT_TRUE(opener.runs().isEmpty());
}

TEST_F(DesktopServicesTest, ANameThatLooksLikeAnOptionIsHandedOverAsAPath)
{
    QFile dashed(m_dir.filePath(QStringLiteral("-report.pdf")));
    ASSERT_TRUE(dashed.open(QIODevice::WriteOnly));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    FakeOpener opener(0);
    bool notOpened = false;
    DesktopServices::system().openFile(QStringLiteral("-report.pdf"), [&](const QString&) { notOpened = true; });
    QDir::setCurrent(before);
    ASSERT_TRUE(opener.waitForRuns(1));
    EXPECT_EQ(opener.runs(), QList<QStringList>{{dashed.fileName()}});
    EXPECT_FALSE(notOpened);
}

TEST_F(DesktopServicesTest, WithoutXdgOpenQtsAnswerDecides)
{
    // A PATH without xdg-open or any other opener: nothing can open the file, and the caller hears so.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    std::optional<QString> told;
    DesktopServices::system().openFile(m_report, [&](const QString& notOpened) { told = notOpened; });
    qputenv("PATH", path);
    EXPECT_TRUE(test::waitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(told, m_report);
}

} // namespace
} // namespace ostrevane
