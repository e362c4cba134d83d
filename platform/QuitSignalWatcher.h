#pragma once

#include <QObject>

#include <csignal>
#include <vector>

class QSocketNotifier;

namespace ostrevane {

// Turns SIGTERM and SIGINT (a logout, a service manager, Ctrl+C in a terminal) into a Qt signal on
// the GUI thread, so quitting can take the program's own path instead of ending it mid-write. The
// handler only writes the signal number to a pipe; the loop reads it there. One per process; the
// previous handlers come back when it goes.
class QuitSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalWatcher(std::vector<int> signalNumbers = {SIGTERM, SIGINT}, QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void drain();

    std::vector<int> m_signals;
    std::vector<struct sigaction> m_previous;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace ostrevane
