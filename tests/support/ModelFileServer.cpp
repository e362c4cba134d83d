#include "tests/support/ModelFileServer.h"

#include "tests/support/HttpRequestReader.h"

#include <QTcpSocket>

namespace ostrevane::test {

ModelFileServer::ModelFileServer(QString fileName, QByteArray body) : m_fileName(std::move(fileName)), m_body(std::move(body))
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        }
    });
}

QUrl ModelFileServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/models/").arg(m_server.serverPort()));
}

void ModelFileServer::serve(QTcpSocket* socket)
{
    // Bytes not yet forming a whole request are kept on the socket itself, so a request split over
    // several reads is joined up.
    QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    const std::optional<HttpRequest> request = takeHttpRequest(buffer);
    socket->setProperty("request", request ? QByteArray() : buffer);
    if (!request)
        return;
    ++m_requests;
    QByteArray range;
    for (const auto& [name, value] : request->headers)
        if (name.compare("range", Qt::CaseInsensitive) == 0)
            range = value;
    m_ranges.append(range);

    if (request->target != "/models/" + m_fileName.toUtf8()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    qint64 from = 0;
    if (m_honoursRanges && range.startsWith("bytes=") && range.endsWith('-'))
        from = range.mid(6, range.size() - 7).toLongLong();
    QByteArray head;
    // A start at or past the end gets 416, but "bytes=0-" on an empty body still gets 200.
    if (from >= m_body.size() && from > 0) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(m_body.size())
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        socket->write(head);
        socket->disconnectFromHost();
        return;
    }
    QByteArray body = m_body.mid(from);
    // The stated size feeds both Content-Range and Content-Length, so the headers can promise more
    // than the body holds.
    const qint64 size = m_statedSize >= 0 ? m_statedSize : m_body.size();
    if (from > 0)
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-"
            + QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n";
    else
        head = "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (!m_contentEncoding.isEmpty())
        head += "Content-Encoding: " + m_contentEncoding + "\r\n";
    if (m_chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        QByteArray chunks;
        for (qsizetype at = 0; at < body.size(); at += 4096) {
            const QByteArray piece = body.mid(at, 4096);
            // Each chunk is its hex size, CRLF, up to 4096 bytes, CRLF; 5000 bytes become chunks
            // "1000" and "388" before the "0" terminator.
            chunks += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        body = chunks + "0\r\n\r\n";
    } else if (m_statesLength) {
        head += "Content-Length: " + QByteArray::number(size - from) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (m_stallAfter >= 0) {
        socket->write(body.left(m_stallAfter));
        m_stallAfter = -1;
        return; // and never a byte more
    }
    if (m_cutAfter >= 0) {
        socket->write(body.left(m_cutAfter));
        m_cutAfter = -1;
        // Once those bytes are out, drop the connection with no orderly end of the body.
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            // Aborting only once the write buffer is empty lets the cut bytes reach the client
            // first.
            if (socket->bytesToWrite() == 0)
                socket->abort();
        });
        return;
    }
    socket->write(body);
    socket->disconnectFromHost();
}

} // namespace ostrevane::test
