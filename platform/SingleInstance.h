#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace ostrevane {

// One running copy of the program per user: the first launch listens on a local socket in the
// user's runtime folder; a later launch finds it there, asks it to show its control window and
// exits. Only the one request is understood; anything else on the socket is ignored.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "ostrevane.socket" in the user's runtime folder (XDG_RUNTIME_DIR).
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks an instance already listening to show itself. True when one took the request. Blocks
    // for at most `timeout`: it runs before this process has an event loop, and only to decide
    // whether to exit.
    bool notifyRunningInstance(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

    // Starts listening, replacing a socket file that no instance answers on any more. False when
    // the socket cannot be made (the program then runs without the single-instance guard).
    bool listen();

    const QString& socketPath() const { return m_socketPath; }
    static QString defaultSocketPath();

signals:
    // A later launch asked for the control window.
    void showRequested();

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace ostrevane
