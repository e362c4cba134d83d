#include <QApplication>

#include <gtest/gtest.h>

// Every test program runs with a QApplication (offscreen platform under CTest) and its event loop.
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dunmorra"));
    QApplication::setApplicationName(QStringLiteral("OstrevaneTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
