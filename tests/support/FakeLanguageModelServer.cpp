/*
 * Runs a local HTTP/1.1 server on an OS-chosen loopback port. It checks each POST sent to the
 * OpenRouter-style or Anthropic-style paths, whether direct or through the relay paths, and
 * answers with scripted replies. Incoming bytes collect per socket in Impl::process;
 * takeHttpRequest cuts complete requests off the buffer, check records the first problem found,
 * and respond picks a reply. That reply is a 400 naming the problem, else the next queued Reply,
 * else the handler's answer, else a completion saying OK. Each connection serves one request at a
 * time, and finished clears its busy flag and processes any pipelined bytes that were held back.
 */
#include "tests/support/FakeLanguageModelServer.h"

#include "tests/support/HttpRequestReader.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

namespace ostrevane::test {

namespace {

constexpr char kBundleId[] = "com.dunmorra.Ostrevane";
// A relay timestamp may differ from the server's clock by up to 300 s either way.
constexpr qint64 kTimestampToleranceSeconds = 300;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Unknown codes get a generic phrase; the numeric status is still sent as given.
    default: return "Status";
    }
}

bool isWholeNumber(const QJsonValue& value)
{
    // JSON numbers are doubles: 512.0 passes, while 512.5, a string or a missing value fail.
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

bool isMessage(const QJsonValue& value, const QString& role)
{
    const QJsonObject object = value.toObject();
    return value.isObject() && object.value(QLatin1String("role")).toString() == role
        && object.value(QLatin1String("content")).isString();
}

} // namespace

QByteArray FakeLanguageModelServer::relaySigningKey()
{
    // A 16-character string repeated four times gives a 64-byte HMAC key, the same one check uses
    // to compute the expected X-App-Token.
    return QByteArray("0123456789abcdef").repeated(4);
}

QByteArray FakeLanguageModelServer::Request::header(const QByteArray& name) const
{
    // Names are compared case-insensitively and the first match wins; a missing header gives an
    // empty array.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeLanguageModelServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString FakeLanguageModelServer::Request::model() const
{
    return json.value(QLatin1String("model")).toString();
}

QString FakeLanguageModelServer::Request::system() const
{
    if (api == Api::Anthropic)
        return json.value(QLatin1String("system")).toString();
    // For OpenRouter the system prompt is the first message's content; with no messages, at(0) is
    // undefined and the result is empty.
    return json.value(QLatin1String("messages")).toArray().at(0).toObject().value(QLatin1String("content")).toString();
}

QString FakeLanguageModelServer::Request::user() const
{
    const QJsonArray messages = json.value(QLatin1String("messages")).toArray();
    // Takes the last message; with an empty array the index is -1, the value is undefined, and the
    // result is empty.
    return messages.at(messages.size() - 1).toObject().value(QLatin1String("content")).toString();
}

int FakeLanguageModelServer::Request::maxTokens() const
{
    return json.value(QLatin1String("max_tokens")).toInt();
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::completion(QString text)
{
    Reply reply;
    reply.isCompletion = true;
    reply.completionText = std::move(text);
    return reply;
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::error(int status, QByteArray body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::raw(QByteArray body, int status)
{
    return error(status, std::move(body));
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::streamed(QByteArray head, qint64 fillerBytes,
                                                                       QByteArray tail, int status)
{
    Reply reply = error(status, std::move(head));
    reply.fillerBytes = fillerBytes;
    reply.tail = std::move(tail);
    // A negative fillerBytes means endless filler with no Content-Length, followed by a close. A
    // non-negative count states the full length and keeps the connection alive.
    reply.statesLength = fillerBytes >= 0;
    return reply;
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::deflated(const QByteArray& plain, int status)
{
    // qCompress writes the length first and then the zlib stream, which is what "deflate" means in HTTP.
    Reply reply = error(status, qCompress(plain, 9).mid(4));
    reply.contentEncoding = "deflate";
    return reply;
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::stalled()
{
    Reply reply;
    reply.stall = true;
    return reply;
}

FakeLanguageModelServer::Reply FakeLanguageModelServer::Reply::after(std::chrono::milliseconds wait) const
{
    // Returns a delayed copy, so one base reply can be queued several times with different waits.
    Reply reply = *this;
    reply.delay = wait;
    return reply;
}

struct FakeLanguageModelServer::Impl {
    struct Connection {
        QByteArray buffer;
        bool busy = false; // a reply is still on its way; HTTP/1.1 answers in order
    };

    QTcpServer server;
    // Entries are removed when their socket disconnects, so a missing entry means the socket is
    // going away.
    QHash<QTcpSocket*, Connection> connections;
    std::deque<Reply> queue;
    Handler handler;
    QList<Request> requests;
    bool recording = true;

    void accept()
    {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            connections.insert(socket, Connection());
            // The socket is the context object, so both connections end when the socket is
            // deleted.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { process(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                connections.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void process(QTcpSocket* socket)
    {
        auto it = connections.find(socket);
        if (it == connections.end())
            return;
        it->buffer += socket->readAll();
        // Handles several pipelined requests from one read, but stops while a reply is pending;
        // the rest waits in the buffer until finished runs.
        while (!it->busy) {
            std::optional<HttpRequest> message = takeHttpRequest(it->buffer);
            if (!message)
                return;
            Request request;
            request.method = message->method;
            request.path = message->target;
            request.headers = message->headers;
            request.body = message->body;
            check(request);
            // With recording off, requests that have a problem are still kept, so problems() keeps
            // reporting them.
            if (recording || !request.problem.isEmpty())
                requests.append(request);
            it->busy = true;
            respond(socket, request);
            // respond may run synchronously and disconnect the socket, which changes the hash, so
            // the iterator is looked up again.
            it = connections.find(socket);
            if (it == connections.end())
                return;
        }
    }

    void check(Request& request)
    {
        // Keeps only the first reason, so the 400 body names the earliest failure.
        const auto fail = [&request](const QString& reason) {
            if (request.problem.isEmpty())
                request.problem = reason;
        };
        if (request.path == "/api/v1/chat/completions") {
            request.api = Api::OpenRouter;
        } else if (request.path == "/v1/messages") {
            request.api = Api::Anthropic;
        } else if (request.path == "/llm/openrouter") {
            request.api = Api::OpenRouter;
            request.relayed = true;
        } else if (request.path == "/llm/anthropic") {
            request.api = Api::Anthropic;
            request.relayed = true;
        } else {
            fail(QStringLiteral("unknown path %1").arg(QString::fromLatin1(request.path)));
            // An unknown path skips every other check and leaves api at its default.
            return;
        }
        if (request.method != "POST")
            fail(QStringLiteral("method %1 instead of POST").arg(QString::fromLatin1(request.method)));
        if (request.header("Content-Type") != "application/json")
            fail(QStringLiteral("content type is not application/json"));

        const bool hasRelayHeader =
            request.hasHeader("X-App-Token") || request.hasHeader("X-Timestamp") || request.hasHeader("X-Bundle-ID");
        const bool hasProviderKey = request.hasHeader("Authorization") || request.hasHeader("x-api-key");
        if (request.relayed) {
            if (hasProviderKey)
                fail(QStringLiteral("a provider key was sent to the relay"));
            if (request.header("X-Bundle-ID") != kBundleId)
                fail(QStringLiteral("X-Bundle-ID missing or wrong"));
            const QByteArray timestamp = request.header("X-Timestamp");
            bool numeric = false;
            const qint64 seconds = timestamp.toLongLong(&numeric);
            // Rejects empty, non-numeric, signed and zero-led values; 0123 and +5 both fail.
            if (!numeric || timestamp.startsWith('0') || timestamp.startsWith('+') || timestamp.startsWith('-'))
                fail(QStringLiteral("X-Timestamp is not whole seconds"));
            else if (std::abs(QDateTime::currentSecsSinceEpoch() - seconds) > kTimestampToleranceSeconds)
                fail(QStringLiteral("X-Timestamp is stale"));
            // The expected token is the hex HMAC-SHA256 of the bundle id, a colon and the
            // timestamp exactly as sent.
            const QByteArray expected =
                QMessageAuthenticationCode::hash(QByteArray(kBundleId) + ':' + timestamp, relaySigningKey(),
                                                 QCryptographicHash::Sha256)
                    .toHex();
            if (request.header("X-App-Token") != expected)
                fail(QStringLiteral("X-App-Token does not match"));
        } else {
            // Direct requests must carry none of the three relay headers.
            if (hasRelayHeader)
                fail(QStringLiteral("relay headers were sent to the provider"));
            if (request.api == Api::OpenRouter) {
                if (request.header("Authorization") != QByteArray("Bearer ") + kOpenRouterKey)
                    fail(QStringLiteral("Authorization missing or wrong"));
                if (!request.header("HTTP-Referer").startsWith("https://"))
                    fail(QStringLiteral("HTTP-Referer missing"));
                if (request.header("X-Title") != "Ostrevane")
                    fail(QStringLiteral("X-Title missing"));
                if (request.hasHeader("x-api-key"))
                    fail(QStringLiteral("an Anthropic key was sent to OpenRouter"));
            } else {
                if (request.header("x-api-key") != kAnthropicKey)
                    fail(QStringLiteral("x-api-key missing or wrong"));
                if (request.header("anthropic-version") != "2023-06-01")
                    fail(QStringLiteral("anthropic-version missing or wrong"));
                if (request.hasHeader("Authorization"))
                    fail(QStringLiteral("an Authorization header was sent to Anthropic"));
            }
        }

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        // A body that is not a JSON object ends the checks, and request.json stays empty.
        if (!document.isObject()) {
            fail(QStringLiteral("the body is not a JSON object"));
            return;
        }
        request.json = document.object();
        const QJsonObject& body = request.json;
        if (body.value(QLatin1String("model")).toString().isEmpty())
            fail(QStringLiteral("model missing"));
        // 1024 passes; 0, -1, 2.5 and the string "1024" fail.
        if (!isWholeNumber(body.value(QLatin1String("max_tokens"))) || body.value(QLatin1String("max_tokens")).toInt() <= 0)
            fail(QStringLiteral("max_tokens is not a positive integer"));
        // stream must be present and exactly false; a missing member is undefined and fails too.
        if (body.value(QLatin1String("stream")) != QJsonValue(false))
            fail(QStringLiteral("stream is not false"));
        const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
        if (request.api == Api::OpenRouter) {
            // OpenRouter takes exactly a system message followed by a user message, each with
            // string content.
            if (messages.size() != 2 || !isMessage(messages.at(0), QStringLiteral("system"))
                || !isMessage(messages.at(1), QStringLiteral("user")))
                fail(QStringLiteral("messages are not [system, user]"));
            if (body.contains(QLatin1String("system")))
                fail(QStringLiteral("a top-level system member was sent to OpenRouter"));
        } else {
            if (!body.value(QLatin1String("system")).isString())
                fail(QStringLiteral("system missing"));
            // For Anthropic the system prompt is top-level, so exactly one user message is
            // allowed.
            if (messages.size() != 1 || !isMessage(messages.at(0), QStringLiteral("user")))
                fail(QStringLiteral("messages are not [user]"));
        }
    }

    Reply replyFor(const Request& request)
    {
        // A problem takes priority, so a bad request never uses up a queued reply.
        if (!request.problem.isEmpty())
            return Reply::error(400, request.problem.toUtf8());
        if (!queue.empty()) {
            Reply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        if (handler)
            return handler(request);
        return Reply::completion(QStringLiteral("OK"));
    }

    // Builds a minimal success body in the shape of each API, echoing the requested model.
    static QByteArray completionBody(const Request& request, const QString& text)
    {
        if (request.api == Api::Anthropic) {
            return QJsonDocument(QJsonObject{
                                     {QStringLiteral("id"), QStringLiteral("msg_fake")},
                                     {QStringLiteral("type"), QStringLiteral("message")},
                                     {QStringLiteral("role"), QStringLiteral("assistant")},
                                     {QStringLiteral("model"), request.model()},
                                     {QStringLiteral("content"),
                                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                             {QStringLiteral("text"), text}}}},
                                     {QStringLiteral("stop_reason"), QStringLiteral("end_turn")},
                                 })
                .toJson(QJsonDocument::Compact);
        }
        return QJsonDocument(
                   QJsonObject{
                       {QStringLiteral("id"), QStringLiteral("gen-fake")},
                       {QStringLiteral("object"), QStringLiteral("chat.completion")},
                       {QStringLiteral("model"), request.model()},
                       {QStringLiteral("choices"),
                        QJsonArray{QJsonObject{
                            {QStringLiteral("index"), 0},
                            {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                    {QStringLiteral("content"), text}}},
                            {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
                   })
            .toJson(QJsonDocument::Compact);
    }

    void respond(QTcpSocket* socket, const Request& request)
    {
        Reply reply = replyFor(request);
        if (reply.stall)
            return; // the connection stays busy until the client gives up
        if (reply.isCompletion)
            reply.body = completionBody(request, reply.completionText);
        // The guard turns null if the socket is deleted before a delayed send runs.
        QPointer<QTcpSocket> guard(socket);
        // The reply is captured by value, so the lambda still has it after respond returns.
        const auto send = [this, guard, reply] {
            if (!guard)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
            head += "Content-Type: " + reply.contentType + "\r\n";
            if (!reply.contentEncoding.isEmpty())
                head += "Content-Encoding: " + reply.contentEncoding + "\r\n";
            // For streamed replies the body is only the head; filler and tail follow from stream.
            if (reply.fillerBytes != 0) {
                if (reply.statesLength)
                    head += "Content-Length: "
                        + QByteArray::number(reply.body.size() + reply.fillerBytes + reply.tail.size()) + "\r\n";
                head += reply.statesLength ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
                guard->write(head + reply.body);
                stream(guard, reply.fillerBytes, reply.tail, reply.statesLength);
                return;
            }
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            head += "Connection: keep-alive\r\n\r\n";
            // An odd size rounds the first part down: 101 bytes send 50, then 51.
            const qsizetype half = reply.body.size() / 2;
            // The client gets a Content-Length longer than what arrives before the close; busy is
            // not cleared because the connection is going away.
            if (reply.dropConnection) {
                guard->write(head + reply.body.left(half));
                guard->disconnectFromHost();
                return;
            }
            if (reply.trickle.count() > 0) {
                guard->write(head + reply.body.left(half));
                // The second half goes out after the trickle interval, and only then is the
                // connection free for the next request.
                QTimer::singleShot(reply.trickle, guard, [this, guard, rest = reply.body.mid(half)] {
                    guard->write(rest);
                    finished(guard);
                });
                return;
            }
            guard->write(head + reply.body);
            finished(guard);
        };
        if (reply.delay.count() > 0)
            QTimer::singleShot(reply.delay, socket, send);
        else
            send();
    }

    // Filler goes out as the client takes it: a little more whenever the socket's queue runs low.
    void stream(const QPointer<QTcpSocket>& socket, qint64 fillerBytes, const QByteArray& tail, bool statesLength)
    {
        // Filler is written in 64 KiB pieces while less than 256 KiB waits in the socket's queue.
        static constexpr qint64 kPiece = 64 * 1024;
        static constexpr qint64 kQueued = 256 * 1024;
        static const QByteArray filler(kPiece, 'x');
        // A shared counter, so each bytesWritten call sees earlier progress; a negative count
        // never reaches zero and the filler never ends.
        auto remaining = std::make_shared<qint64>(fillerBytes);
        auto pump = [this, socket, remaining, tail, statesLength] {
            // Once the filler is done, later bytesWritten signals, including those for the tail,
            // do nothing.
            if (!socket || *remaining == 0)
                return;
            while (*remaining != 0 && socket->bytesToWrite() < kQueued) {
                const qint64 piece = *remaining < 0 ? kPiece : std::min(kPiece, *remaining);
                socket->write(filler.constData(), piece);
                if (*remaining > 0)
                    *remaining -= piece;
            }
            if (*remaining != 0)
                return;
            socket->write(tail);
            if (statesLength)
                finished(socket);
            else
                socket->disconnectFromHost();
        };
        // Called again each time the socket drains some bytes, which keeps the queue topped up.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    void finished(QTcpSocket* socket)
    {
        auto it = connections.find(socket);
        if (it == connections.end())
            return;
        it->busy = false;
        // Processing is deferred through a zero-delay timer, so it does not recurse from inside
        // send or pump.
        if (!it->buffer.isEmpty())
            QTimer::singleShot(0, socket, [this, socket] { process(socket); });
    }
};

FakeLanguageModelServer::FakeLanguageModelServer() : m_impl(std::make_unique<Impl>())
{
    // The raw Impl pointer is safe to capture because the server is a member of Impl, so the
    // connection ends with it.
    QObject::connect(&m_impl->server, &QTcpServer::newConnection, &m_impl->server, [impl = m_impl.get()] { impl->accept(); });
    // Port 0 lets the OS pick a free port; failing to listen aborts the test program.
    if (!m_impl->server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeLanguageModelServer: cannot listen on 127.0.0.1: %s", qPrintable(m_impl->server.errorString()));
}

FakeLanguageModelServer::~FakeLanguageModelServer()
{
    // Stops accepting new connections before the existing ones are torn down.
    m_impl->server.close();
    // Sockets are the server's children; take them down before the state their slots use.
    const QList<QTcpSocket*> sockets = m_impl->connections.keys();
    m_impl->connections.clear();
    for (QTcpSocket* socket : sockets) {
        // Cutting the socket's connections first stops its disconnected slot from touching the
        // cleared hash when abort and delete run.
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

QUrl FakeLanguageModelServer::url() const
{
    // Reports the port chosen when listening began.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_impl->server.serverPort()));
}

void FakeLanguageModelServer::enqueue(Reply reply)
{
    m_impl->queue.push_back(std::move(reply));
}

void FakeLanguageModelServer::setHandler(Handler handler)
{
    m_impl->handler = std::move(handler);
}

QList<FakeLanguageModelServer::Request> FakeLanguageModelServer::requests() const
{
    return m_impl->requests;
}

QStringList FakeLanguageModelServer::problems() const
{
    // Each entry reads as the request path, a colon and the first problem found for that request.
    QStringList result;
    for (const Request& request : m_impl->requests) {
        if (!request.problem.isEmpty())
            result.append(QStringLiteral("%1: %2").arg(QString::fromLatin1(request.path), request.problem));
    }
    return result;
}

void FakeLanguageModelServer::clearRequests()
{
    m_impl->requests.clear();
}

void FakeLanguageModelServer::setRecording(bool on)
{
    m_impl->recording = on;
}

} // namespace ostrevane::test
