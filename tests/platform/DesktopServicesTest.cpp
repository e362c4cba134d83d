#include "platform/DesktopServices.h"

#include "tests/support/FakeOpener.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

using test::FakeOpener;

class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile report(m_dir.filePath(QStringLiteral("report.pdf")));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        m_report = report.fileName();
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
        QString argument; // what the opener is handed
    };
    // Revealing asks the file managers first; with none on the bus (as here), the folder is opened instead.
    for (const Case& c : {Case{3, false, m_report}, Case{0, false, m_report}, Case{3, true, m_dir.path()},
                          Case{0, true, m_dir.path()}, Case{4, false, m_report}}) {
        SCOPED_TRACE(testing::Message() << "exit " << c.exitCode << (c.reveal ? " reveal" : " open"));
        FakeOpener opener(c.exitCode);
        int notOpened = 0;
        if (c.reveal)
            desktop.revealFile(m_report, [&] { ++notOpened; });
        else
            desktop.openFile(m_report, [&] { ++notOpened; });
        ASSERT_TRUE(opener.waitForRuns(1));
        QCoreApplication::processEvents();
        EXPECT_EQ(opener.runs(), QList<QStringList>{{c.argument}});
        EXPECT_EQ(notOpened, c.exitCode == 0 ? 0 : 1);
    }

    // A file removed meanwhile (xdg-open's 2: "does not exist") has no program missing: nothing is told.
    const QString removed = m_dir.filePath(QStringLiteral("removed.pdf"));
    FakeOpener opener(2);
    bool notOpened = false;
    desktop.openFile(removed, [&] { notOpened = true; });
    ASSERT_TRUE(opener.waitForRuns(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.runs(), QList<QStringList>{{removed}});
    EXPECT_FALSE(notOpened);
}

TEST_F(DesktopServicesTest, ANameThatLooksLikeAnOptionIsHandedOverAsAPath)
{
    QFile dashed(m_dir.filePath(QStringLiteral("-report.pdf")));
    ASSERT_TRUE(dashed.open(QIODevice::WriteOnly));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    FakeOpener opener(0);
    bool notOpened = false;
    DesktopServices::system().openFile(QStringLiteral("-report.pdf"), [&] { notOpened = true; });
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
    bool notOpened = false;
    DesktopServices::system().openFile(m_report, [&] { notOpened = true; });
    qputenv("PATH", path);
    EXPECT_TRUE(test::waitUntil([&] { return notOpened; }));
}

} // namespace
} // namespace ostrevane
