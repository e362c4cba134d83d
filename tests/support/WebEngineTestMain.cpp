#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

// Test programs that drive Qt WebEngine (the PDF report) use this main instead of TestMain.cpp. WebEngine, which wants GL contexts shared before the application exists and,
// wants GL contexts shared before the application exists and, when run as root, its sandbox off.
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox refuses to run as root; a test of that case keeps it on.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") &&
        !qEnvironmentVariableIsSet("OSTREVANE_TEST_KEEP_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dunmorra"));
    QApplication::setApplicationName(QStringLiteral("OstrevaneTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
