/*
 * Fakes a prerecorded speech-to-text service and its relay as a local HTTP/1.1 server on
 * 127.0.0.1. Each accepted socket gets a byte buffer; on readyRead the bytes are appended and
 * every complete request is parsed, checked against the route's rules, recorded and answered in
 * turn. An answer is a 400 with the reason for a request that failed a check, otherwise the next
 * queued Reply, then the handler's, then a transcript of the owner's defaultTranscript. Streamed
 * bodies are written on a per-socket timer that holds back while the client is slow to read. The
 * destructor removes the sockets before the state their slots use.
 */
#include "tests/support/FakePrerecordedSpeechServer.h"

#include "tests/support/HttpRequestReader.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace ostrevane::test {

namespace {

// Required in X-Bundle-ID on the relay route, and signed together with the timestamp into
// X-App-Token.
constexpr char kBundleId[] = "com.dunmorra.Ostrevane";
// How far X-Timestamp may lie from now, in either direction.
constexpr qint64 kTimestampToleranceSeconds = 300;

// Any code not listed still gets a well-formed status line, with the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray FakePrerecordedSpeechServer::relaySigningKey()
{
    // The HMAC-SHA256 key that check() uses to compute the expected X-App-Token; 64 bytes long.
    return QByteArray("fedcba9876543210").repeated(4);
}

QByteArray FakePrerecordedSpeechServer::Request::header(const QByteArray& name) const
{
    // The first matching header wins, so a duplicated header answers with its first value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakePrerecordedSpeechServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray FakePrerecordedSpeechServer::Request::queryItem(const QByteArray& name) const
{
    // The raw query is split at '&' without percent-decoding, and names match case-sensitively. An
    // item without '=', or with an empty name, is skipped.
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == name)
            return pair.mid(equals + 1);
    }
    return {};
}

// Builds results.channels[0].alternatives[0].transcript, with a fixed confidence and request id,
// as compact JSON with status 200.
FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::transcript(const QString& text)
{
    const QJsonObject alternative{{QStringLiteral("transcript"), text}, {QStringLiteral("confidence"), 0.98}};
    const QJsonObject channel{{QStringLiteral("alternatives"), QJsonArray{alternative}}};
    const QJsonObject body{
        {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("request_id"), QStringLiteral("fake")}}},
        {QStringLiteral("results"), QJsonObject{{QStringLiteral("channels"), QJsonArray{channel}}}},
    };
    return raw(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::raw(QByteArray body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::stalled()
{
    Reply reply;
    reply.stall = true;
    return reply;
}

// `start` becomes the first bytes of the stream, and the rest is 'x' filler. A totalBytes of -1
// streams without end; a totalBytes of 0 is not streamed at all, so respond() sends `start` as an
// ordinary body.
FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::streamed(int status, qint64 totalBytes,
                                                                               int chunkBytes, int intervalMs,
                                                                               QByteArray start)
{
    Reply reply = raw(std::move(start), status);
    reply.streamBytes = totalBytes;
    reply.chunkBytes = chunkBytes;
    reply.intervalMs = intervalMs;
    return reply;
}

// respond() writes these bytes as they are, with no status line or headers.
FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::garbled(QByteArray bytes)
{
    Reply reply;
    reply.garbage = std::move(bytes);
    return reply;
}

FakePrerecordedSpeechServer::Reply FakePrerecordedSpeechServer::Reply::deflated(const QByteArray& plain, int status)
{
    // qCompress writes the length first and then the zlib stream.
    Reply reply = raw(qCompress(plain, 9).mid(4), status);
    reply.contentEncoding = "deflate";
    return reply;
}

// `buffers` holds each open socket's unparsed bytes and is also the set of live sockets. `queue`
// hands out one-shot replies oldest first.
struct FakePrerecordedSpeechServer::Impl {
    FakePrerecordedSpeechServer* owner = nullptr;
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
    std::deque<Reply> queue;
    Handler handler;
    QList<Request> requests;

    void accept()
    {
        // Drains every pending connection per signal. Each slot uses the socket as its context, so
        // the slots go away with the socket.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            buffers.insert(socket, QByteArray());
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { process(socket); });
            // deleteLater is used because this runs inside the socket's own signal. Once the
            // buffer is removed, a late process() call returns early.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void process(QTcpSocket* socket)
    {
        auto it = buffers.find(socket);
        if (it == buffers.end())
            return;
        *it += socket->readAll();
        // Handles pipelined requests one after another; a partial request stays in the buffer
        // until more bytes arrive.
        while (std::optional<HttpRequest> message = takeHttpRequest(*it)) {
            Request request;
            request.method = message->method;
            const QByteArray& target = message->target;
            // Splits the target at its first '?'. Without one, the query is empty, and the query
            // check below then fails.
            const qsizetype question = target.indexOf('?');
            request.path = question < 0 ? target : target.left(question);
            request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            request.headers = message->headers;
            request.body = message->body;
            // Checking happens before recording so the stored copy carries its problem. Every
            // request is recorded, whether it passed or not.
            check(request);
            requests.append(request);
            respond(socket, request);
            // The hash may have changed while responding, so the iterator is looked up again; if
            // the socket is gone, parsing stops.
            it = buffers.find(socket);
            if (it == buffers.end())
                return;
        }
    }

    void check(Request& request) const
    {
        // Keeps only the first failure, so the reported reason comes from the earliest failed
        // check in the order below.
        const auto fail = [&request](const QString& reason) {
            if (request.problem.isEmpty())
                request.problem = reason;
        };
        // An unknown path fails, but the remaining checks still run.
        if (request.path == "/v1/listen")
            request.relayed = false;
        else if (request.path == "/deepgram/listen")
            request.relayed = true;
        else
            fail(QStringLiteral("unknown path %1").arg(QString::fromLatin1(request.path)));
        if (request.method != "POST")
            fail(QStringLiteral("method %1 instead of POST").arg(QString::fromLatin1(request.method)));
        // The seven items must appear exactly and in this order, with only language varying, as
        // lowercase letters. For example "language=en" passes and "language=en-US" fails.
        static const QRegularExpression queryPattern(QStringLiteral(
            "^model=nova-3&encoding=linear16&sample_rate=16000&channels=1&language=[a-z]+&punctuate=true"
            "&smart_format=true$"));
        if (!queryPattern.match(QString::fromLatin1(request.query)).hasMatch())
            fail(QStringLiteral("query is not the seven items in order: %1").arg(QString::fromLatin1(request.query)));
        if (request.header("Content-Type") != "audio/raw")
            fail(QStringLiteral("content type is not audio/raw"));
        // An odd byte count means a torn sample; an empty body passes.
        if (request.body.size() % 2 != 0)
            fail(QStringLiteral("the body is not whole 16-bit samples"));

        const bool hasRelayHeader =
            request.hasHeader("X-App-Token") || request.hasHeader("X-Timestamp") || request.hasHeader("X-Bundle-ID");
        if (request.relayed) {
            if (request.hasHeader("Authorization"))
                fail(QStringLiteral("a speech-service key was sent to the relay"));
            if (request.header("X-Bundle-ID") != kBundleId)
                fail(QStringLiteral("X-Bundle-ID missing or wrong"));
            const QByteArray timestamp = request.header("X-Timestamp");
            bool numeric = false;
            const qint64 seconds = timestamp.toLongLong(&numeric);
            // Rejects non-digits, a sign and any leading zero, so "0" itself fails; "12345" passes
            // the format check but would fail as stale.
            if (!numeric || timestamp.startsWith('0') || timestamp.startsWith('+') || timestamp.startsWith('-'))
                fail(QStringLiteral("X-Timestamp is not whole seconds"));
            else if (std::abs(QDateTime::currentSecsSinceEpoch() - seconds) > kTimestampToleranceSeconds)
                fail(QStringLiteral("X-Timestamp is stale"));
            // The token is the lowercase hex of HMAC-SHA256 over "<bundle id>:<timestamp>", using
            // the timestamp bytes exactly as sent.
            const QByteArray expected =
                QMessageAuthenticationCode::hash(QByteArray(kBundleId) + ':' + timestamp, relaySigningKey(),
                                                 QCryptographicHash::Sha256)
                    .toHex();
            if (request.header("X-App-Token") != expected)
                fail(QStringLiteral("X-App-Token does not match"));
        } else {
            // On the direct route, any one of the three relay headers is enough to fail.
            if (hasRelayHeader)
                fail(QStringLiteral("relay headers were sent to the speech service"));
            // Header values reach the server without their surrounding blanks.
            if (request.header("Authorization") != ("Token " + owner->expectedKey).trimmed())
                fail(QStringLiteral("Authorization missing or wrong"));
        }
    }

    Reply replyFor(const Request& request)
    {
        // A failed request never takes a queued reply and never reaches the handler.
        if (!request.problem.isEmpty())
            return Reply::raw(request.problem.toUtf8(), 400);
        if (!queue.empty()) {
            Reply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        if (handler)
            return handler(request);
        return Reply::transcript(owner->defaultTranscript);
    }

    void respond(QTcpSocket* socket, const Request& request)
    {
        const Reply reply = replyFor(request);
        // Nothing is written and the socket stays open; any further pipelined requests are still
        // parsed and answered.
        if (reply.stall)
            return;
        if (!reply.garbage.isEmpty()) {
            socket->write(reply.garbage);
            return;
        }
        // A nonzero streamBytes selects streaming. A negative length omits Content-Length and
        // sends Connection: close, so the body ends when the connection does.
        const bool streamed = reply.streamBytes != 0;
        const qint64 length = streamed ? reply.streamBytes : reply.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        if (!reply.contentEncoding.isEmpty())
            head += "Content-Encoding: " + reply.contentEncoding + "\r\n";
        if (length >= 0)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += length >= 0 ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // Head and body go out in one write, and the connection stays usable for the next request.
        if (!streamed) {
            socket->write(head + reply.body);
            return;
        }
        socket->write(head);
        stream(socket, reply);
    }

    // Writes the body piece by piece on a timer that dies with the connection; never more than a
    // little ahead of what the client has taken, so the fake itself stays small.
    static void stream(QTcpSocket* socket, const Reply& reply)
    {
        // The timer is a child of the socket, so it dies with the connection. The sent count is
        // shared across ticks, and the lambda holds its own copy of the reply.
        auto* timer = new QTimer(socket);
        timer->setInterval(reply.intervalMs);
        auto sent = std::make_shared<qint64>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, reply] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // Back-pressure: a tick is skipped while more than four chunks plus 64 KiB are queued;
            // for 1024-byte chunks that is 69632 bytes.
            if (socket->bytesToWrite() > 4 * reply.chunkBytes + 65536)
                return;
            qint64 piece = reply.chunkBytes;
            if (reply.streamBytes >= 0)
                piece = std::min(piece, reply.streamBytes - *sent);
            // Body bytes come first, then 'x' filler. For example, a 10-byte body in 4-byte chunks
            // sends "abcd", "efgh", then "ij" followed by "xx".
            QByteArray bytes = reply.body.mid(*sent, piece);
            bytes.append(QByteArray(piece - bytes.size(), 'x'));
            socket->write(bytes);
            *sent += piece;
            // An endless stream stops only when the connection leaves the connected state.
            if (reply.streamBytes >= 0 && *sent >= reply.streamBytes)
                timer->stop();
        });
        timer->start();
    }
};

FakePrerecordedSpeechServer::FakePrerecordedSpeechServer() : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    // The slot's context is the server, so the connection ends with Impl.
    QObject::connect(&m_impl->server, &QTcpServer::newConnection, &m_impl->server, [impl = m_impl.get()] { impl->accept(); });
    // Port 0 lets the system choose a free port, which url() reports. Failing to listen aborts the
    // test run.
    if (!m_impl->server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakePrerecordedSpeechServer: cannot listen on 127.0.0.1: %s", qPrintable(m_impl->server.errorString()));
}

FakePrerecordedSpeechServer::~FakePrerecordedSpeechServer()
{
    // Stops accepting before the sockets are torn down.
    m_impl->server.close();
    // Sockets are the server's children; take them down before the state their slots use.
    const QList<QTcpSocket*> sockets = m_impl->buffers.keys();
    m_impl->buffers.clear();
    for (QTcpSocket* socket : sockets) {
        // Cutting the signals first keeps abort() from running the disconnected slot on the
        // already-cleared state.
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

QUrl FakePrerecordedSpeechServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_impl->server.serverPort()));
}

void FakePrerecordedSpeechServer::enqueue(Reply reply)
{
    // Each queued reply answers exactly one request that passed its checks, in FIFO order.
    m_impl->queue.push_back(std::move(reply));
}

void FakePrerecordedSpeechServer::setHandler(Handler handler)
{
    m_impl->handler = std::move(handler);
}

QList<FakePrerecordedSpeechServer::Request> FakePrerecordedSpeechServer::requests() const
{
    // Returns a copy that holds every request in arrival order, including the failed ones.
    return m_impl->requests;
}

QStringList FakePrerecordedSpeechServer::problems() const
{
    QStringList reasons;
    // Keeps arrival order and includes only the requests that failed a check.
    for (const Request& request : m_impl->requests) {
        if (!request.problem.isEmpty())
            reasons.append(request.problem);
    }
    return reasons;
}

} // namespace ostrevane::test
