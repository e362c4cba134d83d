/*
 * Serves one generated HTTP/1.1 body per connection from a QTcpServer living on a private thread,
 * and reads this process's resident memory from procfs. The constructor builds the shared filler
 * pattern, then blocks until the worker thread has created the server and stored its port. Each
 * accepted socket gets a Sender, which waits for the request's blank line, writes the status line,
 * headers and head, then refills the socket from bytesWritten so only about a megabyte is queued
 * at a time. When the filler runs out it writes the tail and any chunked terminator and
 * disconnects, and the socket deletes itself along with its Sender.
 */
#include "bench/GeneratedBodyServer.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace ostrevane::bench {

namespace {

constexpr qint64 kPieceBytes = 256 * 1024;
constexpr qint64 kQueuedBytes = 1024 * 1024;

// Returns the named field of /proc/self/status in bytes: a line "VmRSS:   12345 kB" gives 12345 *
// 1024; -1 when the file can't be opened or has no such field.
qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// One connection's answer, written a piece at a time as the socket drains.
class Sender : public QObject {
public:
    // Parented to the socket, so the Sender goes when the socket's deleteLater runs after
    // disconnect.
    Sender(QTcpSocket* socket, const GeneratedBodyServer::Body& body) : QObject(socket), m_socket(socket), m_body(body)
    {
        m_remaining = body.fillerBytes;
        connect(socket, &QTcpSocket::readyRead, this, [this] { onRequestBytes(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onRequestBytes()
    {
        // The request (and any body it has) is read and dropped; the answer starts once its
        // headers are complete.
        m_request += m_socket->readAll();
        // m_started keeps later bytes on the same connection from starting a second answer.
        if (m_started || !m_request.contains("\r\n\r\n"))
            return;
        m_request.clear();
        m_started = true;
        using Framing = GeneratedBodyServer::Framing;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + m_body.contentType + "\r\n";
        // UntilClose states neither length nor chunking; its body ends when the server
        // disconnects.
        if (m_body.framing == Framing::StatedLength)
            head += "Content-Length: "
                + QByteArray::number(m_body.head.size() + m_body.fillerBytes + m_body.tail.size()) + "\r\n";
        if (m_body.framing == Framing::Chunked)
            head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        send(m_body.head);
        pump();
    }

    void send(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        // Chunked framing wraps each write in a hex length line: a 256 KB piece goes out as
        // "40000\r\n", the bytes, then "\r\n".
        if (m_body.framing == GeneratedBodyServer::Framing::Chunked)
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            m_socket->write(bytes);
    }

    void pump()
    {
        if (!m_started || m_done)
            return;
        static const QByteArray text(kPieceBytes, 'x');
        const QByteArray& pattern = m_body.textFiller ? text : GeneratedBodyServer::pattern();
        // Re-entered from bytesWritten, so the queue stays near kQueuedBytes: with 900 KB waiting,
        // one more 256 KB piece goes in, then the loop stops. A negative m_remaining is never
        // decremented, so that body never ends.
        while (m_remaining != 0 && m_socket->bytesToWrite() < kQueuedBytes) {
            const qint64 piece = m_remaining < 0 ? kPieceBytes : std::min(kPieceBytes, m_remaining);
            // The pattern's length divides the piece's, so each piece starts where the last one ended.
            send(QByteArray::fromRawData(pattern.constData(), piece));
            if (m_remaining > 0)
                m_remaining -= piece;
        }
        if (m_remaining != 0)
            return;
        m_done = true;
        send(m_body.tail);
        if (m_body.framing == GeneratedBodyServer::Framing::Chunked)
            m_socket->write("0\r\n\r\n");
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    GeneratedBodyServer::Body m_body;
    QByteArray m_request;
    qint64 m_remaining = 0;
    bool m_started = false;
    bool m_done = false;
};

} // namespace

struct GeneratedBodyServer::Impl {
    QThread thread;
    QObject worker; // lives on `thread`: what runs there is invoked on it
    QTcpServer* server = nullptr;
    quint16 port = 0;
};

const QByteArray& GeneratedBodyServer::pattern()
{
    static const QByteArray bytes = [] {
        QByteArray block(kPieceBytes, Qt::Uninitialized);
        QRandomGenerator generator(20240930);
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / sizeof(quint32));
        return block;
    }();
    return bytes;
}

GeneratedBodyServer::GeneratedBodyServer(Body body) : m_impl(std::make_unique<Impl>())
{
    // Builds the static pattern here, on the caller's thread, so its cost falls outside any
    // answer.
    pattern();
    m_impl->worker.moveToThread(&m_impl->thread);
    m_impl->thread.start();
    // Blocks until the worker thread has made the server and stored its port, so url() is usable
    // once the constructor returns; sockets and Senders then live on that thread.
    QMetaObject::invokeMethod(
        &m_impl->worker,
        [impl = m_impl.get(), body] {
            impl->server = new QTcpServer;
            QObject::connect(impl->server, &QTcpServer::newConnection, impl->server, [impl, body] {
                while (QTcpSocket* socket = impl->server->nextPendingConnection())
                    new Sender(socket, body);
            });
            impl->server->listen(QHostAddress::LocalHost, 0);
            impl->port = impl->server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

GeneratedBodyServer::~GeneratedBodyServer()
{
    // Deletes the server on its own thread, taking the sockets it accepted (its children) and
    // their Senders, before the thread is stopped.
    QMetaObject::invokeMethod(
        &m_impl->worker, [impl = m_impl.get()] { delete impl->server; }, Qt::BlockingQueuedConnection);
    m_impl->thread.quit();
    m_impl->thread.wait();
}

QUrl GeneratedBodyServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_impl->port));
}

qint64 ResidentMemory::current()
{
    return statusField("VmRSS");
}

qint64 ResidentMemory::peak()
{
    return statusField("VmHWM");
}

void ResidentMemory::resetPeak()
{
    // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size; if the file
    // can't be opened the peak stays as it was.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace ostrevane::bench
