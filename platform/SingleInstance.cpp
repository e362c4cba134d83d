#include "platform/SingleInstance.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace ostrevane {

namespace {

const QString kTag = QStringLiteral("Instance");
const QByteArray kShowRequest = QByteArrayLiteral("show\n");

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // The runtime folder is the user's own (mode 0700), so no other user can answer or send here.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("ostrevane.socket"));
}

bool SingleInstance::notifyRunningInstance(std::chrono::milliseconds timeout) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return false;
    // The running instance answers by closing once it has read the request.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.waitForDisconnected(int(timeout.count()));
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    // A folder where the socket goes can be neither replaced nor listened on (the system's words would be
    // "Unknown error 21"): say what is in the way.
    if (const QFileInfo existing(m_socketPath); existing.isDir() && !existing.isSymLink()) {
        consoleLine(kTag, QStringLiteral("cannot listen for later launches: %1 is a folder, not a socket; a second "
                                         "launch will not find this one. Remove the folder to restore the guard.")
                              .arg(m_socketPath));
        return false;
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        // A socket file left by a program that died: nobody answers on it (the caller asked first).
        QLocalServer::removeServer(m_socketPath);
        if (!server->listen(m_socketPath)) {
            consoleLine(kTag, QStringLiteral("cannot listen for later launches: ") + server->errorString());
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line is all a launch sends; a peer that sends more is cut off.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kShowRequest.size())
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray line = socket->readLine(kShowRequest.size() + 1);
            socket->disconnectFromServer();
            if (line == kShowRequest) {
                consoleLine(kTag, QStringLiteral("another launch asked for the control window"));
                emit showRequested();
            }
        });
    }
}

} // namespace ostrevane
