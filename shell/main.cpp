#include "shell/Application.h"
#include "shell/ProgramWindows.h"
#include "shell/SessionLog.h"
#include "platform/Logging.h"
#include "platform/QuitSignalWatcher.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QIcon>

using namespace ostrevane;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dunmorra"));
    QApplication::setApplicationName(QStringLiteral("Ostrevane"));
    QApplication::setDesktopFileName(QStringLiteral("ostrevane"));

    SingleInstance instance;
    if (instance.notifyRunningInstance()) {
        consoleLine(QStringLiteral("Shell"), QStringLiteral("already running: asked it to show its control window"));
        return 0;
    }
    instance.listen();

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
