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
// exits. Who listens is decided under a lock file beside the socket, held by the copy that listens for
// as long as it lives, so launches at the same moment cannot each take the socket from another. Only the one request is understood; anything else on the socket is ignored, and a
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

    enum class Launch {
        First,      // this copy runs: it holds the lock and listens (or runs unguarded, and said why)
        HandedOver, // another copy runs and took the request to show itself: this one ends
        NoAnswer,   // another copy holds the lock but did not answer in time: this one ends too
    };
    // Decides whether this launch runs: takes the lock and listens, or hands over to the copy that holds
    // it, waiting up to `timeout` for that copy to listen. Blocks: it runs before there is an event loop.
    Launch claim(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Asks an instance already listening to show itself. True when one took the request. Blocks
    // for at most `timeout`: it runs before this process has an event loop, and only to decide
    // whether to exit.
    bool notifyRunningInstance(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;

    // Takes the lock and starts listening, replacing a socket file that no instance answers on any more.
    // False when another copy holds the lock, or when the socket cannot be made: the program then runs
    // without the single-instance guard until a later check can make it.
    bool listen();
    // The lock file beside the socket.
    QString lockPath() const;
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
    // Takes the lock file without waiting. Also true when there is no lock file to take (said once).
    bool tryLock();

    QString m_socketPath;
    Timing m_timing;
    QLocalServer* m_server = nullptr;
    QTimer m_watch;
    // The socket file this server made, to notice when it is gone or replaced.
    std::optional<ino_t> m_socketInode;
    int m_openConnections = 0;
    // The lock file's descriptor, open (and locked) while this copy is the one that listens.
    int m_lockFd = -1;
    bool m_lockFailureSaid = false;
    // What stopped the last attempt to listen, said once until it changes.
    QString m_lastFailure;
};

} // namespace ostrevane
