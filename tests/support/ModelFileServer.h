#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace ostrevane::test {

// A small HTTP/1.1 file server on 127.0.0.1 for download tests: serves one file under
// baseUrl(), honours "Range: bytes=N-" with 206 (unless told not to), answers 404 for any other
// path, and can cut the next response after a number of body bytes, as a dropped connection does.
class ModelFileServer : public QObject {
public:
    ModelFileServer(QString fileName, QByteArray body);

    QUrl baseUrl() const;
    void cutNextResponseAfter(qint64 bytes) { m_cutAfter = bytes; }
    void setHonoursRanges(bool honours) { m_honoursRanges = honours; }
    // Without a stated length the body runs until the connection closes, as some servers send it.
    void setStatesLength(bool states) { m_statesLength = states; }
    // The next response sends this many body bytes and then nothing more, keeping the connection open.
    void stallNextResponseAfter(qint64 bytes) { m_stallAfter = bytes; }
    // States this as the file's whole size (Content-Length, or the total of Content-Range), whatever
    // is sent: a server that promises more than it has.
    void setStatedSize(qint64 bytes) { m_statedSize = bytes; }
    // Sends the body with "Transfer-Encoding: chunked", in small chunks.
    void setChunked(bool chunked) { m_chunked = chunked; }
    // Names this Content-Encoding and sends the body as it is.
    void setContentEncoding(QByteArray encoding) { m_contentEncoding = std::move(encoding); }
    int requestCount() const { return m_requests; }
    const QList<QByteArray>& rangeHeaders() const { return m_ranges; } // one per request, empty when none

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QString m_fileName;
    QByteArray m_body;
    qint64 m_cutAfter = -1;
    bool m_honoursRanges = true;
    bool m_statesLength = true;
    qint64 m_stallAfter = -1;
    qint64 m_statedSize = -1;
    bool m_chunked = false;
    QByteArray m_contentEncoding;
    int m_requests = 0;
    QList<QByteArray> m_ranges;
};

} // namespace ostrevane::test
