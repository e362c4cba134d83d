/*
 * A local fake of the streaming speech service over WebSockets, with the HTTP upgrade checked by
 * hand before Qt performs the handshake. A plain QTcpServer accepts connections. onRequestBytes
 * peeks at the upgrade head, parses it into a Connection and checks it against the direct or relay
 * expectations, then either refuses with an HTTP error or passes the untouched socket to
 * QWebSocketServer. onWebSocket pairs the new WebSocket with its upgrade by client port and
 * appends to m_connections and m_sockets in step, so a connection's index addresses both. Send
 * helpers go through live(); the raw helpers write frames Qt will not produce straight to the TCP
 * socket, or throttle its reading.
 */
#include "tests/support/FakeSpeechServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <cmath>
#include <stdexcept>

namespace ostrevane::test {

namespace {

constexpr char kBundleId[] = "com.dunmorra.Ostrevane";
// Cap on the upgrade head; a head that fills it without the blank line that ends it is refused
// with 431.
constexpr qsizetype kMaxRequestBytes = 64 * 1024;

// Nine items in a fixed order: the check compares the whole list, so a reordered, missing or extra
// item fails.
QList<QPair<QString, QString>> expectedQuery(const QString& language)
{
    return {
        {QStringLiteral("model"), QStringLiteral("nova-3")},
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QStringLiteral("16000")},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("language"), language},
        {QStringLiteral("punctuate"), QStringLiteral("true")},
        {QStringLiteral("smart_format"), QStringLiteral("true")},
        {QStringLiteral("interim_results"), QStringLiteral("true")},
        {QStringLiteral("endpointing"), QStringLiteral("800")},
    };
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

struct FakeSpeechServer::Socket {
    QWebSocket* webSocket = nullptr;
    // Null when no pending upgrade matched the WebSocket; every raw-frame helper then does
    // nothing.
    QPointer<QTcpSocket> tcp; // the connection under it, for frames Qt will not write
    // Raw byte counters for the endless message and the ping flood, headers included.
    qint64 endlessBytes = 0;
    qint64 pingBytes = 0;
};

QByteArray FakeSpeechServer::Connection::header(const QByteArray& name) const
{
    // First match wins, case-insensitively; an empty return cannot tell an absent header from an
    // empty one, which is why hasHeader exists.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeSpeechServer::Connection::hasHeader(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Total binary payload received, summed over every frame.
qint64 FakeSpeechServer::Connection::audioBytes() const
{
    qint64 total = 0;
    for (const QByteArray& frame : audioFrames)
        total += frame.size();
    return total;
}

FakeSpeechServer::FakeSpeechServer(QObject* parent)
    : QObject(parent),
      m_front(new QTcpServer(this)),
      m_webSockets(new QWebSocketServer(QStringLiteral("FakeSpeechServer"), QWebSocketServer::NonSecureMode, this))
{
    // The WebSocket server never listens itself; it only takes sockets handed over by
    // onRequestBytes.
    QObject::connect(m_front, &QTcpServer::newConnection, this, [this] { onTcpConnection(); });
    QObject::connect(m_webSockets, &QWebSocketServer::newConnection, this, [this] { onWebSocket(); });
    // Port 0 lets the system pick a free port; port() reports the one chosen.
    if (!m_front->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("FakeSpeechServer: cannot listen on 127.0.0.1");
}

FakeSpeechServer::~FakeSpeechServer()
{
    // Disconnected first, so the disconnected signal from abort() does not run handlers that write
    // into m_connections while the server is torn down.
    for (const auto& socket : m_sockets) {
        QObject::disconnect(socket->webSocket, nullptr, this, nullptr);
        socket->webSocket->abort();
        delete socket->webSocket;
    }
    m_sockets.clear();
    m_front->close();
}

QUrl FakeSpeechServer::baseUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
}

quint16 FakeSpeechServer::port() const
{
    return m_front->serverPort();
}

void FakeSpeechServer::expectDirect(const QByteArray& apiKey)
{
    m_relay = false;
    m_secret = apiKey;
}

void FakeSpeechServer::expectRelay(const QByteArray& signingKey)
{
    m_relay = true;
    m_secret = signingKey;
}

void FakeSpeechServer::expectLanguage(const QString& code)
{
    m_language = code;
}

const FakeSpeechServer::Connection& FakeSpeechServer::connection(int socket) const
{
    return m_connections.at(std::size_t(socket));
}

int FakeSpeechServer::openConnections() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const Connection& c) { return c.open; }));
}

void FakeSpeechServer::onTcpConnection()
{
    while (QTcpSocket* tcp = m_front->nextPendingConnection()) {
        QObject::connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { onRequestBytes(tcp); });
        // Only until a socket is handed to the WebSocket; onRequestBytes removes this deletion at
        // the handover.
        QObject::connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    }
}

// Reads the upgrade request without consuming it, checks it, then either refuses it or hands
// the untouched bytes to the WebSocket server for the handshake proper.
void FakeSpeechServer::onRequestBytes(QTcpSocket* tcp)
{
    // Peeked rather than read, so QWebSocketServer later sees the request bytes as sent. Without
    // the end of the head, it waits for more unless the cap is already reached.
    const QByteArray head = tcp->peek(kMaxRequestBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxRequestBytes)
            refuse(tcp, 431, QStringLiteral("request head too large"));
        return;
    }
    // From here each connection's head is looked at once only; later bytes are no longer routed
    // here.
    QObject::disconnect(tcp, &QTcpSocket::readyRead, this, nullptr);
    // Counts every complete head, including stalled and refused ones.
    ++m_upgradeRequests;

    // Split on LF alone; trimmed() then removes each line's CR. Header lines without a colon, or
    // starting with one, are skipped.
    const QList<QByteArray> lines = head.left(end).split('\n');
    Connection request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target).queryItems(QUrl::FullyDecoded);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // Stalling leaves the socket open and unanswered, and with readyRead gone nothing here will
    // answer it.
    if (m_stallHandshakes)
        return;
    if (m_refuseUpgrades) {
        // Empty reason: this deliberate refusal is not listed among the rejections.
        refuse(tcp, 401, QString());
        return;
    }
    if (requestLine.value(0) != "GET" || request.header("Upgrade").toLower() != "websocket") {
        refuse(tcp, 400, QStringLiteral("not a WebSocket upgrade"));
        return;
    }
    int status = 0;
    const QString problem = checkRequest(request, &status);
    if (!problem.isEmpty()) {
        refuse(tcp, status, problem);
        return;
    }
    // From here the WebSocket owns the connection.
    QObject::disconnect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    // Keyed by the client's port, which onWebSocket uses to find this request again.
    m_upgrading.push_back({tcp->peerPort(), tcp, std::move(request)});
    m_webSockets->handleConnection(tcp);
}

QString FakeSpeechServer::checkRequest(const Connection& request, int* status) const
{
    // Checks run in order path (404), query (400), then credentials (401); the first failure sets
    // *status and returns its reason.
    const QString expectedPath = m_relay ? QStringLiteral("/deepgram/listen") : QStringLiteral("/v1/listen");
    if (request.path != expectedPath) {
        *status = 404;
        return QStringLiteral("path %1, expected %2").arg(request.path, expectedPath);
    }
    if (request.query != expectedQuery(m_language)) {
        *status = 400;
        QStringList items;
        for (const auto& [key, value] : request.query)
            items << key + QLatin1Char('=') + value;
        return QStringLiteral("query %1").arg(items.join(QLatin1Char('&')));
    }
    *status = 401;
    // Any one of the relay headers on the direct route is a failure, even with a correct key.
    const bool anyRelayHeader =
        request.hasHeader("X-App-Token") || request.hasHeader("X-Bundle-ID") || request.hasHeader("X-Timestamp");
    if (!m_relay) {
        if (anyRelayHeader)
            return QStringLiteral("relay header on the direct route");
        if (request.header("Authorization") != "Token " + m_secret)
            return QStringLiteral("Authorization is not the expected key");
        return {};
    }
    if (request.hasHeader("Authorization"))
        return QStringLiteral("Authorization on the relay route");
    // Only the timestamp's form is checked, not its age: "0" or digits without a leading zero, so
    // "123" passes while "0123" and an empty value fail.
    const QByteArray timestamp = request.header("X-Timestamp");
    if (!QRegularExpression(QStringLiteral("^(0|[1-9][0-9]*)$")).match(QString::fromLatin1(timestamp)).hasMatch())
        return QStringLiteral("X-Timestamp %1").arg(QString::fromLatin1(timestamp));
    if (request.header("X-Bundle-ID") != kBundleId)
        return QStringLiteral("X-Bundle-ID %1").arg(QString::fromLatin1(request.header("X-Bundle-ID")));
    // The token is the lowercase hex HMAC-SHA256 of kBundleId, a colon and the timestamp exactly
    // as sent, keyed with the signing key.
    const QByteArray token =
        QMessageAuthenticationCode::hash(QByteArray(kBundleId) + ':' + timestamp, m_secret, QCryptographicHash::Sha256)
            .toHex();
    if (request.header("X-App-Token") != token)
        return QStringLiteral("X-App-Token does not match");
    return {};
}

void FakeSpeechServer::refuse(QTcpSocket* tcp, int status, const QString& reason)
{
    // Only reasons that are not empty are recorded, which keeps the stall and refusal switches out
    // of the rejection list.
    if (!reason.isEmpty())
        m_rejections << reason;
    // Statuses outside this table get an empty reason phrase in the status line.
    static const QHash<int, QByteArray> phrases = {
        {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"}, {431, "Request Header Fields Too Large"}};
    const QByteArray body = R"({"err_code":"REFUSED","err_msg":")" + reason.toUtf8() + "\"}";
    // Drops the request bytes still buffered, which were only peeked until now.
    tcp->readAll();
    tcp->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + phrases.value(status) + "\r\n"
               + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
               + "\r\nConnection: close\r\n\r\n" + body);
    // Closes after the queued response is written, matching the "Connection: close" header.
    tcp->disconnectFromHost();
}

void FakeSpeechServer::onWebSocket()
{
    while (QWebSocket* webSocket = m_webSockets->nextPendingConnection()) {
        // Index in m_connections and m_sockets, pushed together below; tests address the
        // connection by it.
        const int index = int(m_connections.size());
        Connection accepted;
        QPointer<QTcpSocket> tcp;
        for (auto it = m_upgrading.begin(); it != m_upgrading.end(); ++it) {
            if (it->clientPort == webSocket->peerPort()) {
                accepted = std::move(it->request);
                tcp = it->tcp;
                m_upgrading.erase(it);
                break;
            }
        }
        // Without a matching upgrade, a default Connection is recorded so the indexes stay
        // aligned.
        m_connections.push_back(std::move(accepted));
        auto socket = std::make_unique<Socket>();
        socket->webSocket = webSocket;
        socket->tcp = tcp;
        // Owned by the server from here, and deleted explicitly in the destructor.
        webSocket->setParent(this);
        m_sockets.push_back(std::move(socket));

        QObject::connect(webSocket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray& pcm) {
            // The frame is recorded before the handler runs, so the handler already sees it in the
            // connection.
            m_connections[std::size_t(index)].audioFrames.append(pcm);
            if (m_audioHandler)
                m_audioHandler(index, pcm);
        });
        QObject::connect(webSocket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            Connection& record = m_connections[std::size_t(index)];
            record.texts << text;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            const QString type = document.object().value(QLatin1String("type")).toString();
            if (type == QLatin1String("KeepAlive")) {
                ++record.keepAlives;
            } else if (type == QLatin1String("CloseStream")) {
                ++record.closeStreams;
                if (m_closeStreamHandler)
                    m_closeStreamHandler(index);
                // The CloseStream handler runs first; the optional close that follows uses the
                // normal-closure code 1000.
                if (m_closeAfterCloseStream && record.open)
                    closeConnection(index, 1000);
            } else {
                record.otherTexts << text;
            }
        });
        QObject::connect(webSocket, &QWebSocket::disconnected, this, [this, index, webSocket] {
            Connection& record = m_connections[std::size_t(index)];
            // The client's close is recorded only while the server has not closed first and the
            // close was not abnormal, as it is after an abort.
            if (record.open && webSocket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection) {
                record.clientCloseCode = int(webSocket->closeCode());
                record.clientCloseReason = webSocket->closeReason();
            }
            record.open = false;
        });
        // Applied at once, before the client can send anything.
        if (m_readNothing)
            stopReading(index);
    }
}

QWebSocket* FakeSpeechServer::live(int socket) const
{
    // Null for indexes out of range and for closed connections, so each send helper becomes a
    // no-op then.
    if (socket < 0 || std::size_t(socket) >= m_sockets.size() || !m_connections[std::size_t(socket)].open)
        return nullptr;
    return m_sockets[std::size_t(socket)]->webSocket;
}

QByteArray FakeSpeechServer::resultMessage(const QString& transcript, bool isFinal, bool speechFinal)
{
    const QJsonObject alternative{{QStringLiteral("transcript"), transcript},
                                  {QStringLiteral("confidence"), 0.98},
                                  {QStringLiteral("words"), QJsonArray()}};
    // Fixed confidence, duration and start; only the transcript and the two final flags vary.
    return jsonText(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("Results")},
        {QStringLiteral("channel_index"), QJsonArray{0, 1}},
        {QStringLiteral("duration"), 1.0},
        {QStringLiteral("start"), 0.0},
        {QStringLiteral("is_final"), isFinal},
        {QStringLiteral("speech_final"), speechFinal},
        {QStringLiteral("channel"), QJsonObject{{QStringLiteral("alternatives"), QJsonArray{alternative}}}},
    });
}

void FakeSpeechServer::sendResult(int socket, const QString& transcript, bool isFinal, bool speechFinal)
{
    if (QWebSocket* webSocket = live(socket))
        webSocket->sendTextMessage(QString::fromUtf8(resultMessage(transcript, isFinal, speechFinal)));
}

void FakeSpeechServer::sendMetadata(int socket)
{
    // Every field except the type is fixed.
    sendText(socket, QString::fromUtf8(jsonText(QJsonObject{
                         {QStringLiteral("type"), QStringLiteral("Metadata")},
                         {QStringLiteral("request_id"), QStringLiteral("5b7bd1e6-0000-4000-8000-000000000000")},
                         {QStringLiteral("created"), QStringLiteral("2026-01-05T09:00:00.000Z")},
                         {QStringLiteral("duration"), 0.0},
                         {QStringLiteral("channels"), 1},
                     })));
}

void FakeSpeechServer::sendError(int socket, const std::optional<QString>& description,
                                 const std::optional<QString>& message)
{
    // description and message are optional, so a test can send an error missing either one.
    QJsonObject error{{QStringLiteral("type"), QStringLiteral("Error")},
                      {QStringLiteral("variant"), QStringLiteral("")}};
    if (description)
        error.insert(QStringLiteral("description"), *description);
    if (message)
        error.insert(QStringLiteral("message"), *message);
    sendText(socket, QString::fromUtf8(jsonText(error)));
}

void FakeSpeechServer::sendText(int socket, const QString& text)
{
    if (QWebSocket* webSocket = live(socket))
        webSocket->sendTextMessage(text);
}

void FakeSpeechServer::sendBinary(int socket, const QByteArray& bytes)
{
    if (QWebSocket* webSocket = live(socket))
        webSocket->sendBinaryMessage(bytes);
}

void FakeSpeechServer::sendInvalidUtf8Text(int socket)
{
    // Needs the raw socket, since QWebSocket will only send valid UTF-8 text.
    if (!live(socket) || !m_sockets[std::size_t(socket)]->tcp)
        return;
    // A single unmasked text frame (FIN + opcode 1), as servers write them.
    const QByteArray payload = QByteArrayLiteral("{\"type\":\"Results\",\"x\":\"\xC3\x28\xFF\"}");
    QByteArray frame;
    frame.append(char(0x81));
    // The payload is shorter than 126 bytes, so a single seven-bit length byte is enough.
    frame.append(char(payload.size()));
    frame.append(payload);
    m_sockets[std::size_t(socket)]->tcp->write(frame);
}

void FakeSpeechServer::stopReading(int socket)
{
    if (!live(socket) || !m_sockets[std::size_t(socket)]->tcp)
        return;
    QTcpSocket* tcp = m_sockets[std::size_t(socket)]->tcp;
    // The WebSocket reads on readyRead; with that signal held back and a full one-byte buffer, Qt stops
    // taking data off the connection and the peer's window closes. Writing still works.
    tcp->blockSignals(true);
    tcp->setReadBufferSize(1);
}

void FakeSpeechServer::resumeReading(int socket)
{
    if (!live(socket) || !m_sockets[std::size_t(socket)]->tcp)
        return;
    QTcpSocket* tcp = m_sockets[std::size_t(socket)]->tcp;
    // A read buffer size of 0 lifts the limit; it is set before signals are allowed again.
    tcp->setReadBufferSize(0);
    tcp->blockSignals(false);
    // What arrived while nobody read is read now; more follows on readyRead as usual.
    emit tcp->readyRead();
}

void FakeSpeechServer::sendEndlessMessage(int socket, EndlessMessage shape)
{
    if (!live(socket) || !m_sockets[std::size_t(socket)]->tcp)
        return;
    QTcpSocket* tcp = m_sockets[std::size_t(socket)]->tcp;
    QByteArray header;
    // 127 in the length byte announces a 64-bit length and 126 a 16-bit one, as WebSocket framing
    // defines. Only this header is written for OneFrame; what follows is bare filler.
    if (shape == EndlessMessage::OneFrame) {
        // FIN + text, then a 64-bit length of 2^40 bytes.
        header.append(char(0x81));
        header.append(char(127));
        char length[8];
        qToBigEndian<quint64>(quint64(1) << 40, length);
        header.append(length, 8);
    } else {
        // A text frame without FIN: the message goes on in the frames that follow.
        header.append(char(0x01));
        header.append(char(126));
        char length[2];
        qToBigEndian<quint16>(quint16(60000), length);
        header.append(length, 2);
        header.append(QByteArray(60000, 'a'));
    }
    tcp->write(header);
    // Counts header and filler; the total keeps growing through writeEndless.
    m_sockets[std::size_t(socket)]->endlessBytes += header.size();
    // Written as the connection drains, so a client that reads fast gets the data as fast as it can.
    QObject::connect(tcp, &QTcpSocket::bytesWritten, this,
                     [this, socket, fragments = shape == EndlessMessage::Fragments] { writeEndless(socket, fragments); });
    // First top-up now; later ones come from bytesWritten, which stays connected for the life of
    // the socket.
    writeEndless(socket, shape == EndlessMessage::Fragments);
}

void FakeSpeechServer::writeEndless(int socket, bool frameHeaders)
{
    Socket& entry = *m_sockets[std::size_t(socket)];
    QTcpSocket* tcp = entry.tcp;
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState)
        return;
    // Keeps about 1 MiB queued and no more, so memory stays bounded however slowly the client
    // reads.
    while (tcp->bytesToWrite() < 1 << 20) {
        QByteArray piece;
        if (frameHeaders) {
            // A continuation frame without FIN.
            piece.append(char(0x00));
            piece.append(char(126));
            char length[2];
            qToBigEndian<quint16>(quint16(60000), length);
            piece.append(length, 2);
        }
        piece.append(QByteArray(60000, 'a'));
        tcp->write(piece);
        entry.endlessBytes += piece.size();
    }
}

void FakeSpeechServer::floodPings(int socket)
{
    if (!live(socket) || !m_sockets[std::size_t(socket)]->tcp)
        return;
    // With reading stopped, the client's pongs are left unread, and this socket's own signals,
    // bytesWritten included, are held back.
    stopReading(socket);
    QTcpSocket* tcp = m_sockets[std::size_t(socket)]->tcp;
    // One ping of the largest control payload, unmasked as a server writes it.
    QByteArray ping;
    ping.append(char(0x89));
    ping.append(char(125));
    ping.append(QByteArray(125, 'p'));
    // Each ping is 127 bytes with its header, so a batch of 512 is 65,024 bytes.
    QByteArray batch = ping.repeated(512);
    // Kept topped up on a timer of the connection's own: its signals are held back while it reads nothing.
    auto* timer = new QTimer(tcp);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, tcp, [this, socket, tcp, batch] {
        while (tcp->state() == QAbstractSocket::ConnectedState && tcp->bytesToWrite() < 1 << 20) {
            tcp->write(batch);
            m_sockets[std::size_t(socket)]->pingBytes += batch.size();
        }
    });
    timer->start();
}

qint64 FakeSpeechServer::pingBytesSent(int socket) const
{
    // at() throws std::out_of_range for an index that was never used.
    return m_sockets.at(std::size_t(socket))->pingBytes;
}

qint64 FakeSpeechServer::endlessBytesSent(int socket) const
{
    return m_sockets.at(std::size_t(socket))->endlessBytes;
}

void FakeSpeechServer::dropConnection(int socket)
{
    if (QWebSocket* webSocket = live(socket))
        webSocket->abort();
}

void FakeSpeechServer::closeConnection(int socket, int code)
{
    if (QWebSocket* webSocket = live(socket)) {
        // Marked closed before closing, so the disconnected handler does not take the server's own
        // close for the client's.
        m_connections[std::size_t(socket)].open = false;
        webSocket->close(QWebSocketProtocol::CloseCode(code));
    }
}

double FakeSpeechServer::rmsLevel(const QByteArray& pcm)
{
    // 16-bit little-endian samples scaled by 32768; an odd trailing byte is ignored and no samples
    // give 0. A constant 16384 gives 0.5.
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double value = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        sum += value * value;
    }
    return std::sqrt(sum / double(samples));
}

} // namespace ostrevane::test
