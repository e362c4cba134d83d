/*
 * Turns logind's PrepareForSleep signal into woke(): the constructor subscribes once on the given
 * bus and records success for isWatching(), and the slot emits only on a false argument.
 */
#include "platform/SleepWatcher.h"

#include "platform/Logging.h"

#include <QDBusError>

namespace ostrevane {

SleepWatcher::SleepWatcher(QDBusConnection bus, QObject* parent) : QObject(parent)
{
    const QString tag = QStringLiteral("SleepWatcher");
    if (!bus.isConnected()) {
        consoleLine(tag, QStringLiteral("no system bus: panels are not rebuilt after sleep (%1)")
                             .arg(bus.lastError().message()));
        // m_watching stays false here, so isWatching() reports that no wake will come.
        return;
    }
    m_watching = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                             this, SLOT(prepareForSleep(bool)));
    if (!m_watching)
        consoleLine(tag, QStringLiteral("cannot watch logind: panels are not rebuilt after sleep"));
}

void SleepWatcher::prepareForSleep(bool sleeping)
{
    // A true argument comes before sleep and is ignored; false marks the resume.
    if (!sleeping)
        emit woke();
}

} // namespace ostrevane
