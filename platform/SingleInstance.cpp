#include "platform/SingleInstance.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ostrevane {

namespace {

// Qt words only the system errors it knows and says "Unknown error 24" for the rest (here: a full table of
// open files); the system's own words replace that.
QString worded(const QString& qtError)
{
    static const QRegularExpression unknown(QStringLiteral("Unknown error (\\d+)"));
    QString text = qtError;
    const QRegularExpressionMatch match = unknown.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(),
                     QString::fromLocal8Bit(std::strerror(match.captured(1).toInt())));
    return text;
}

const QString kTag = QStringLiteral("Instance");
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QString kFolderName = QStringLiteral("ostrevane");
const QString kSocketName = QStringLiteral("instance.socket");
// Launches ask one at a time; more connections than this at once are not launches.
constexpr int kMaxOpenConnections = 16;

void log(const QString& text)
{
    consoleLine(kTag, text);
}

std::optional<struct stat> lstatOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// The runtime folder only when it is the user's own and closed to others; Qt's fallback for a missing
// one is a folder in the shared temporary folder, which another user can make first.
QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return {};
    const std::optional<struct stat> info = lstatOf(runtime);
    if (!info || !S_ISDIR(info->st_mode) || info->st_uid != ::geteuid() || (info->st_mode & 077) != 0)
        return {};
    return runtime;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : SingleInstance(std::move(socketPath), Timing(), parent)
{
}

SingleInstance::SingleInstance(QString socketPath, Timing timing, QObject* parent)
    : QObject(parent), m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)), m_timing(timing)
{
    m_watch.setInterval(m_timing.watchInterval);
    connect(&m_watch, &QTimer::timeout, this, &SingleInstance::checkServer);
}

SingleInstance::~SingleInstance()
{
    // The server goes first: a later launch that finds the lock free must not find this socket answering.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockPath() const
{
    return m_socketPath.isEmpty() ? QString() : m_socketPath + QStringLiteral(".lock");
}

bool SingleInstance::tryLock()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray native = QFile::encodeName(lockPath());
    // Never through a link; close-on-exec, so a child process cannot keep the lock after this copy ends.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (!m_lockFailureSaid)
            log(QStringLiteral("the lock file %1 cannot be opened (%2): launches at the same moment may each start "
                               "a copy")
                    .arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno))));
        m_lockFailureSaid = true;
        return true;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

SingleInstance::Launch SingleInstance::claim(std::chrono::milliseconds timeout)
{
    if (m_socketPath.isEmpty()) {
        listen(); // says why there is no guard
        return Launch::First;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (tryLock()) {
            // A copy that does not take the lock (an older version) may still be answering on the socket.
            if (notifyRunningInstance(std::chrono::milliseconds(500))) {
                if (m_lockFd >= 0) {
                    ::close(m_lockFd);
                    m_lockFd = -1;
                }
                return Launch::HandedOver;
            }
            listen();
            return Launch::First;
        }
        // The holder is listening, or about to: it answers once it does.
        const auto left = timeout - std::chrono::milliseconds(waited.elapsed());
        if (left <= std::chrono::milliseconds(0))
            break;
        if (notifyRunningInstance(std::min(left, std::chrono::milliseconds(1000))))
            return Launch::HandedOver;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (std::chrono::milliseconds(waited.elapsed()) >= timeout)
            break;
    }
    log(QStringLiteral("another copy holds %1 but did not answer within %2 ms").arg(lockPath()).arg(timeout.count()));
    return Launch::NoAnswer;
}

std::optional<QString> SingleInstance::ensurePrivateFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1 cannot be made: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    // Checked after making it: someone else may have made it first.
    const std::optional<struct stat> info = lstatOf(folder);
    if (!info)
        return QStringLiteral("%1 cannot be read").arg(folder);
    if (!S_ISDIR(info->st_mode))
        return QStringLiteral("%1 is %2, not a folder").arg(folder, PrivateFiles::fileKind(info->st_mode));
    if (info->st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info->st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QStringLiteral("%1 is open to other users and cannot be closed").arg(folder);
    return std::nullopt;
}

QString SingleInstance::defaultSocketPath()
{
    QStringList bases;
    if (const QString runtime = privateRuntimeFolder(); !runtime.isEmpty())
        bases.append(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache)) {
        QDir().mkpath(cache);
        bases.append(cache);
    }
    for (const QString& base : bases) {
        const QString folder = QDir(base).filePath(kFolderName);
        if (const std::optional<QString> problem = ensurePrivateFolder(folder)) {
            log(QStringLiteral("not using %1 for the single-instance socket: %2").arg(folder, *problem));
            continue;
        }
        // Whatever sits at the socket's place that is not a socket is the user's: every launch passes it by
        // the same way, so they still find each other.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString name = attempt == 1 ? kSocketName : QStringLiteral("instance-%1.socket").arg(attempt);
            const QString path = QDir(folder).filePath(name);
            const std::optional<struct stat> existing = lstatOf(path);
            if (!existing || S_ISSOCK(existing->st_mode))
                return path;
            log(QStringLiteral("%1 is %2, not a socket: passed by for the single-instance socket")
                    .arg(path, PrivateFiles::fileKind(existing->st_mode)));
        }
    }
    return {};
}

bool SingleInstance::notifyRunningInstance(std::chrono::milliseconds timeout) const
{
    if (m_socketPath.isEmpty())
        return false;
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
    if (m_socketPath.isEmpty()) {
        log(QStringLiteral("no private folder for the single-instance socket: a later launch starts a second copy"));
        return false;
    }
    // Only the lock's holder listens, so a socket it finds is never a live copy's.
    if (!tryLock()) {
        log(QStringLiteral("another copy holds %1: not listening for later launches").arg(lockPath()));
        return false;
    }
    // Also after a failure: once what was in the way is gone, the guard comes back.
    m_watch.start();
    return startServer();
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::startServer()
{
    // Only a socket is ever replaced: anything else there is the user's, and says why the guard is off.
    if (const std::optional<struct stat> existing = lstatOf(m_socketPath); existing && !S_ISSOCK(existing->st_mode)) {
        const QString problem = QStringLiteral("%1 is %2, not a socket").arg(m_socketPath, PrivateFiles::fileKind(existing->st_mode));
        if (problem != m_lastFailure)
            log(QStringLiteral("cannot listen for later launches: %1; a later launch starts a second copy until it "
                               "is removed").arg(problem));
        m_lastFailure = problem;
        return false;
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxOpenConnections);
    if (!server->listen(m_socketPath)) {
        // A socket file left by a program that died: this copy holds the lock, so nobody answers on it.
        QLocalServer::removeServer(m_socketPath);
        if (!server->listen(m_socketPath)) {
            const QString problem = worded(server->errorString());
            if (problem != m_lastFailure)
                log(QStringLiteral("cannot listen for later launches on %1: %2").arg(m_socketPath, problem));
            m_lastFailure = problem;
            delete server;
            return false;
        }
    }
    m_lastFailure.clear();
    m_server = server;
    const std::optional<struct stat> made = lstatOf(m_socketPath);
    m_socketInode = made ? std::optional<ino_t>(made->st_ino) : std::nullopt;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::checkServer()
{
    if (!m_server) {
        // Listening failed last time: tried again on every check, said once when it works.
        if (startServer())
            log(QStringLiteral("listening for later launches again"));
        return;
    }
    QString reason;
    const std::optional<struct stat> now = lstatOf(m_socketPath);
    if (!m_server->isListening()) {
        // Qt closes the server, and removes its socket file, when accepting fails (no descriptors left).
        reason = m_server->errorString().isEmpty() ? QStringLiteral("the server closed") : worded(m_server->errorString());
    } else if (!now) {
        reason = QStringLiteral("its socket file was removed");
    } else if (!S_ISSOCK(now->st_mode) || !m_socketInode || now->st_ino != *m_socketInode) {
        // Not ours any more; taking it back could take it from another copy of the program.
        log(QStringLiteral("the single-instance socket %1 was replaced: this copy no longer answers later launches")
                .arg(m_socketPath));
        m_server->close();
        m_watch.stop();
        return;
    } else {
        return;
    }
    log(QStringLiteral("stopped listening for later launches (%1): listening again").arg(reason));
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
    m_socketInode.reset();
    if (startServer())
        log(QStringLiteral("listening for later launches again"));
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_openConnections >= kMaxOpenConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_openConnections;
        connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A launch sends its request at once; a connection that keeps quiet only holds a descriptor.
        auto* quiet = new QTimer(socket);
        quiet->setSingleShot(true);
        connect(quiet, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        quiet->start(m_timing.requestTimeout);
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
