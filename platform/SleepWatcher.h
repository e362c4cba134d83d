#pragma once

#include <QDBusConnection>
#include <QObject>

namespace ostrevane {

// Says when the computer has woken from sleep, from logind's PrepareForSleep(false) on the system
// bus. Only the signal of the bus name org.freedesktop.login1 counts. Without a system bus it logs
// that once and never reports a wake.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    explicit SleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    bool isWatching() const { return m_watching; }

signals:
    void woke();

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace ostrevane
