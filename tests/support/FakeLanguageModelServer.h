#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace ostrevane::test {

// A language-model provider and relay on 127.0.0.1 that speaks real HTTP/1.1 (keep-alive,
// Content-Length bodies). It answers
//   POST /api/v1/chat/completions   OpenRouter, "Authorization: Bearer <openRouterKey>"
//   POST /v1/messages               Anthropic, "x-api-key: <anthropicKey>" + "anthropic-version: 2023-06-01"
//   POST /llm/openrouter            the relay, OpenRouter body
//   POST /llm/anthropic             the relay, Anthropic body
// and checks what the real peer checks: method, path, the route's headers (for the relay an
// X-App-Token signed with `relaySigningKey`, an X-Bundle-ID and an X-Timestamp within five minutes
// of now, and no provider key; for the providers no relay headers), the content type and the JSON
// body of the provider. A request that fails a check is answered 400 with the reason as body and
// is listed in problems(); it never reaches the script.
//
// Point the client at it with
//   ServiceEndpoints e; e.openRouter = e.anthropic = server.url(); e.relay = {server.url(), kTestRelayKey};
//
// Replies come, in this order, from the queue (enqueue), from the handler (setHandler), or are
// Reply::completion("OK"). Lives on the thread that made it and answers on its event loop.
class FakeLanguageModelServer {
public:
    enum class Api { OpenRouter, Anthropic };

    static constexpr char kOpenRouterKey[] = "test-openrouter-key";
    static constexpr char kAnthropicKey[] = "test-anthropic-key";
    // The signing key of the relay: "0123456789abcdef" four times.
    static QByteArray relaySigningKey();

    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers; // names as sent
        QByteArray body;
        Api api = Api::OpenRouter;
        bool relayed = false;
        QJsonObject json;  // the parsed body
        QString problem;   // empty when every check passed

        // Case-insensitive lookup; empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // Pulled out of the provider's body shape.
        QString model() const;
        QString system() const;
        QString user() const;
        int maxTokens() const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // When set, the body is a well-formed completion with `completionText` in the format of
        // the request's provider (choices[0].message.content, or content[0].text).
        bool isCompletion = false;
        QString completionText;
        std::chrono::milliseconds delay{0}; // answer only after this long
        // Send the headers and the first half of the body, then this long later the rest: for a
        // reply whose bytes keep moving but take a while.
        std::chrono::milliseconds trickle{0};
        bool stall = false;           // never answer; the connection stays open
        bool dropConnection = false;  // promise the body, send half of it, then close
        // Sent as the reply's Content-Encoding; the body is then given already encoded.
        QByteArray contentEncoding;
        // After the body, this many filler bytes ('x') and then `tail`, the filler made as the client
        // takes it, so a reply of any size costs the server no memory; -1 sends filler without end.
        // Without a stated length (`statesLength` false) the body runs until the connection closes.
        qint64 fillerBytes = 0;
        QByteArray tail;
        bool statesLength = true;

        static Reply completion(QString text);
        static Reply error(int status, QByteArray body);
        static Reply raw(QByteArray body, int status = 200);
        static Reply stalled();
        // `head`, `fillerBytes` of filler, `tail`: with a stated length, or endless without one (-1).
        static Reply streamed(QByteArray head, qint64 fillerBytes, QByteArray tail = {}, int status = 200);
        // A body in zlib's deflate format, as "Content-Encoding: deflate" carries it.
        static Reply deflated(const QByteArray& plain, int status = 200);
        Reply after(std::chrono::milliseconds wait) const;
    };
    using Handler = std::function<Reply(const Request&)>;

    FakeLanguageModelServer();
    ~FakeLanguageModelServer();
    FakeLanguageModelServer(const FakeLanguageModelServer&) = delete;
    FakeLanguageModelServer& operator=(const FakeLanguageModelServer&) = delete;

    // http://127.0.0.1:<port>, without a trailing slash.
    QUrl url() const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);

    // Every request received, checked or not, oldest first.
    QList<Request> requests() const;
    // The reasons of the requests that failed a check.
    QStringList problems() const;
    void clearRequests();
    // Stop recording requests (benchmarks send many).
    void setRecording(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ostrevane::test
