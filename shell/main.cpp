#include "shell/Application.h"
#include "shell/ProgramWindows.h"
#include "shell/SessionLog.h"
#include "platform/Logging.h"
#include "platform/PrivateFiles.h"
#include "platform/QuitSignalWatcher.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QIcon>

#include <unistd.h>

using namespace ostrevane;

int main(int argc, char* argv[])
{
    // Chromium, which renders the PDF report, will not start its sandbox as root, and a renderer that cannot
    // start ends the whole program. The report is rendered from local content only, with scripts and remote
    // loads off, so as root it runs without the sandbox. Decided before Qt WebEngine reads the environment.
    const bool sandboxOffForRoot = ::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
    if (sandboxOffForRoot)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // Before any file is written: a write past a file-size limit fails and is said, rather than ending the
    // program halfway through a file.
    PrivateFiles::letWritesPastTheSizeLimitFail();

    // Before anything logs: messages quote what peers sent, and none of their escapes may reach a terminal.
    installLogMessageFilter();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dunmorra"));
    QApplication::setApplicationName(QStringLiteral("Ostrevane"));
    QApplication::setDesktopFileName(QStringLiteral("ostrevane"));

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Launch::First:
        break;
    case SingleInstance::Launch::HandedOver:
        consoleLine(QStringLiteral("Shell"), QStringLiteral("already running: asked it to show its control window"));
        return 0;
    case SingleInstance::Launch::NoAnswer:
        consoleLine(QStringLiteral("Shell"),
                    QStringLiteral("already running, but it did not answer: not starting a second copy"));
        return 1;
    }
    if (sandboxOffForRoot)
        consoleLine(QStringLiteral("Shell"),
                    QStringLiteral("running as root: the PDF report renders without Chromium's sandbox (local "
                                   "content only)"));

    QuitSignalWatcher quitSignals;
    Application application(Application::programServices());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ostrevane/ostrevane.svg")));
    SessionLog sessionLog(application.state());
    ProgramWindows windows(application);
    application.setWindowHooks(windows.hooks());

    QObject::connect(&quitSignals, &QuitSignalWatcher::received, &application, [&application](int signalNumber) {
        consoleLine(QStringLiteral("Shell"), QStringLiteral("signal %1 received").arg(signalNumber));
        application.requestQuit();
    });
    QObject::connect(&instance, &SingleInstance::showRequested, &application, &Application::showControlWindow);

    application.launch();
    return QApplication::exec();
}
