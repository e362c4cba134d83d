#include "platform/DesktopServices.h"

#include "tests/support/FakeOpener.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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
    };
    using V = BareDesktop::Viewer;
    const Case cases[] = {
        {"no program at all: xdg-open's 3, nothing run", V::None, 0, 0, 0, true},
        {"the PDF viewer fails before it shows anything: 4", V::PdfDefault, 0, 1, 1, true},
        {"the PDF viewer shows the file 2 s and ends with 1: 4 after it", V::PdfDefault, 2, 1, 1, false},
        {"the PDF viewer shows the file 2 s and ends with 0", V::PdfDefault, 2, 0, 1, false},
        {"$BROWSER shows the file 1 s, twice, ending with 1 each time: 3 after them", V::Browser, 1, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareDesktop bare(c.viewer, c.shownFor, c.viewerExit);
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
