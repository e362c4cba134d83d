#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <optional>

class QLocalServer;

namespace ostrevane {

// One running copy of the program per user: the first launch listens on a local socket in a folder
// only the user can enter; a later launch finds it there, asks it to show its control window and
// exits. Only the one request is understood; anything else on the socket is ignored, and a
// connection that has not sent its request within a moment is dropped. A server that stops (the
// process ran out of descriptors, the socket file was removed) is noticed and started again.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // How long a connection may stay without sending its request.
        std::chrono::milliseconds requestTimeout{2000};
        // How often the server is checked to be listening on its socket file still.
        std::chrono::milliseconds watchInterval{3000};
    };

    // `socketPath` empty: defaultSocketPath(). Nothing to listen on when there is no private folder for
    // the socket (the program then runs without the guard, and says so).
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    SingleInstance(QString socketPath, Timing timing, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks an instance already listening to show itself. True when one took the request. Blocks
    // for at most `timeout`: it runs before this process has an event loop, and only to decide
    // whether to exit.
    bool notifyRunningInstance(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

    // Starts listening, replacing a socket file that no instance answers on any more. False when
    // the socket cannot be made: the program runs without the single-instance guard until a later check
    // can make it.
    bool listen();
    bool isListening() const;

    const QString& socketPath() const { return m_socketPath; }
    // "instance.socket" in a folder "ostrevane" of the user's own, mode 0700: in the runtime folder
    // (XDG_RUNTIME_DIR) when it is the user's and private, else in the user's cache folder. Empty when
    // neither gives a private folder. Makes the folder when it is missing. Something other than a socket
    // in the socket's place is passed by for "instance-2.socket" (then "-3"), the same at every launch.
    static QString defaultSocketPath();
    // Makes `folder` (mode 0700) when it is missing and checks that it is a real folder owned by this
    // user that nobody else may enter; tightens its mode when only that is wrong. The problem otherwise.
    static std::optional<QString> ensurePrivateFolder(const QString& folder);

signals:
    // A later launch asked for the control window.
    void showRequested();

private:
    void acceptConnections();
    void checkServer();
    bool startServer();

    QString m_socketPath;
    Timing m_timing;
    QLocalServer* m_server = nullptr;
    QTimer m_watch;
    // The socket file this server made, to notice when it is gone or replaced.
    std::optional<ino_t> m_socketInode;
    int m_openConnections = 0;
    // What stopped the last attempt to listen, said once until it changes.
    QString m_lastFailure;
};

} // namespace ostrevane
