// One launch as the program makes it, without the rest of the program: decides under the single-instance
// guard whether it runs, and says so on standard output ("running", "handed over", "no answer").
//   single_instance_launch <socket path> <start at, ms since the epoch> <show requests to wait for>
// A running copy stays until it has been asked that many times, or for 20 seconds at most.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <thread>

using namespace ostrevane;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString socketPath = QString::fromLocal8Bit(argv[1]);
    const qint64 startAtMs = QByteArray(argv[2]).toLongLong();
    const int expectedRequests = QByteArray(argv[3]).toInt();

    // All launches of a round decide at the same moment, as a user double-clicking six times would not
    // manage to but a desktop restoring its session does.
    const qint64 wait = startAtMs - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));

    SingleInstance instance(socketPath);
    switch (instance.claim()) {
    case SingleInstance::Launch::HandedOver:
        std::puts("handed over");
        return 0;
    case SingleInstance::Launch::NoAnswer:
        std::puts("no answer");
        return 1;
    case SingleInstance::Launch::First:
        break;
    }
    std::puts(instance.isListening() ? "running" : "running unguarded");
    std::fflush(stdout);
    int requests = 0;
    QObject::connect(&instance, &SingleInstance::showRequested, &app, [&] {
        if (++requests >= expectedRequests)
            QCoreApplication::quit();
    });
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    if (expectedRequests > 0)
        QCoreApplication::exec();
    std::printf("shown %d\n", requests);
    return 0;
}
