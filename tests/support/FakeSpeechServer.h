#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

class QWebSocket;
class QWebSocketServer;

namespace ostrevane::test {

// A streaming speech-to-text service on 127.0.0.1 that speaks the real protocol: the client
// upgrades GET <path>?<query> to a WebSocket, sends binary frames of 16 kHz mono s16le PCM, the
// text frames {"type":"KeepAlive"} and {"type":"CloseStream"}, and reads JSON "Results",
// "Metadata" and "Error" messages back.
//
// Every upgrade request is checked before it is accepted: the path ("/v1/listen" direct,
// "/deepgram/listen" through the relay), the query items in their exact order, and either the
// "Authorization: Token <key>" header and no relay header (direct) or the three relay headers
// signed with the test key and no "Authorization" (relay). A request that fails a check is
// refused (401 for credentials, 404 for the path, 400 for the query) and its reason recorded in
// rejections(), so a test that expects a working stream should also expect no rejections.
//
// Accepted sockets are numbered 0, 1, … in the order they opened; everything a socket received
// is kept in its Connection record, and the send… functions script what the service says on it.
//
// For end-to-end tests, setAudioHandler() installs a function called on every binary frame of
// every socket with the socket's number and the frame; it may call the send… functions, e.g.
// answer with a final result once a socket has had speech-bearing audio:
//
//     server.setAudioHandler([&](int socket, const QByteArray& pcm) {
//         if (FakeSpeechServer::rmsLevel(pcm) > 0.02 && !answered[socket]) {
//             answered[socket] = true;
//             server.sendResult(socket, "hello there", true, true);
//         }
//     });
//
// The server lives on the thread that made it and must be used from that thread only.
class FakeSpeechServer : public QObject {
public:
    struct Connection {
        QString path;
        QList<QPair<QString, QString>> query;          // in the order the client sent them
        QList<QPair<QByteArray, QByteArray>> headers; // as sent; names compared case-insensitively
        QList<QByteArray> audioFrames;                // binary frames, in order
        int keepAlives = 0;
        int closeStreams = 0;
        QStringList texts;                            // every text frame, as received
        QStringList otherTexts;                       // text frames other than the two above
        bool open = true;
        std::optional<int> clientCloseCode;           // set when the client closed with a close frame
        QString clientCloseReason;

        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        qint64 audioBytes() const;
    };

    using AudioHandler = std::function<void(int socket, const QByteArray& pcm)>;
    using CloseStreamHandler = std::function<void(int socket)>;

    explicit FakeSpeechServer(QObject* parent = nullptr);
    ~FakeSpeechServer() override;

    // "ws://127.0.0.1:<port>", the base URL to give the client (an http:// form works the same).
    QUrl baseUrl() const;
    quint16 port() const;

    // What an upgrade request must carry. The default is the direct route with key "test-key"
    // and language "en".
    void expectDirect(const QByteArray& apiKey);
    void expectRelay(const QByteArray& signingKey);
    void expectLanguage(const QString& code);

    // Refuse every upgrade with 401 Unauthorized, as the service does for a bad key.
    void setRefuseUpgrades(bool refuse) { m_refuseUpgrades = refuse; }
    // Accept the TCP connection but never answer the upgrade.
    void setStallHandshakes(bool stall) { m_stallHandshakes = stall; }
    // By default the service closes with 1000 right after "CloseStream" (after the handler below
    // has run); a server that never closes makes the client give up on its own.
    void setCloseAfterCloseStream(bool close) { m_closeAfterCloseStream = close; }
    // Called when "CloseStream" arrives, before any close: the place to send last results.
    void setCloseStreamHandler(CloseStreamHandler handler) { m_closeStreamHandler = std::move(handler); }
    void setAudioHandler(AudioHandler handler) { m_audioHandler = std::move(handler); }
    // Every socket accepted from now on stops reading at once (see stopReading), as a service
    // behind a stalled network: the handshakes succeed, the audio goes nowhere.
    void setReadNothing(bool readNothing) { m_readNothing = readNothing; }

    int upgradeRequests() const { return m_upgradeRequests; }
    QStringList rejections() const { return m_rejections; }
    int connectionCount() const { return int(m_connections.size()); }
    const Connection& connection(int socket) const;
    // Sockets currently open (accepted and not yet closed by either side).
    int openConnections() const;

    // Scripted messages to one accepted socket.
    void sendResult(int socket, const QString& transcript, bool isFinal, bool speechFinal = false);
    void sendMetadata(int socket);
    void sendError(int socket, const std::optional<QString>& description, const std::optional<QString>& message);
    void sendText(int socket, const QString& text);
    void sendBinary(int socket, const QByteArray& bytes);
    // A text frame whose payload is not UTF-8, written straight onto the connection.
    void sendInvalidUtf8Text(int socket);
    // Stops reading from an accepted socket, as a stuck service does: what the client sends piles
    // up in the network's buffers and then in the client's.
    void stopReading(int socket);
    // Reads again, as a service whose network recovered: what queued up arrives, in order.
    void resumeReading(int socket);
    // Starts one text message that never ends, written straight onto the connection as fast as the
    // client takes it: as one frame whose header announces far more than will ever come, or as a
    // first frame followed by continuation frames without end. Stops once the connection closes.
    enum class EndlessMessage { OneFrame, Fragments };
    void sendEndlessMessage(int socket, EndlessMessage shape);
    // Stops reading from the socket (see stopReading) and writes pings onto it without end, as fast as
    // the client takes them: a client that answers each with a pong can send none of them.
    void floodPings(int socket);
    // Bytes of pings written onto a socket so far.
    qint64 pingBytesSent(int socket) const;
    // Bytes of endless messages written onto a socket so far.
    qint64 endlessBytesSent(int socket) const;
    // Ends the connection without a closing handshake.
    void dropConnection(int socket);
    void closeConnection(int socket, int code = 1000);

    // The root-mean-square level of 16-bit PCM, 0 for silence and 1 for a full-scale square wave.
    static double rmsLevel(const QByteArray& pcm);
    // One JSON result message as the service writes it.
    static QByteArray resultMessage(const QString& transcript, bool isFinal, bool speechFinal);

private:
    struct Socket;

    void onTcpConnection();
    void onRequestBytes(QTcpSocket* tcp);
    void refuse(QTcpSocket* tcp, int status, const QString& reason);
    void onWebSocket();
    QString checkRequest(const Connection& request, int* status) const;
    QWebSocket* live(int socket) const;
    void writeEndless(int socket, bool frameHeaders);

    QTcpServer* m_front = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    std::vector<std::unique_ptr<Socket>> m_sockets;
    std::vector<Connection> m_connections;
    struct Upgrading {
        quint16 clientPort = 0;
        QPointer<QTcpSocket> tcp;
        Connection request;
    };
    std::vector<Upgrading> m_upgrading; // checked requests waiting for the WebSocket handshake

    bool m_relay = false;
    QByteArray m_secret = QByteArrayLiteral("test-key");
    QString m_language = QStringLiteral("en");
    bool m_refuseUpgrades = false;
    bool m_stallHandshakes = false;
    bool m_closeAfterCloseStream = true;
    bool m_readNothing = false;
    CloseStreamHandler m_closeStreamHandler;
    AudioHandler m_audioHandler;
    int m_upgradeRequests = 0;
    QStringList m_rejections;
};

} // namespace ostrevane::test
