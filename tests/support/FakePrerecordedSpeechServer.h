#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace ostrevane::test {

// The cloud speech service's pre-recorded endpoint and its relay on 127.0.0.1, over real HTTP/1.1
// (keep-alive, Content-Length bodies). It answers
//   POST /v1/listen?<query>         direct, "Authorization: Token <kDeepgramKey>"
//   POST /deepgram/listen?<query>   the relay: X-App-Token signed with `relaySigningKey`, X-Bundle-ID,
//                                   X-Timestamp within five minutes of now, and no Authorization
// and checks the method, the path, the seven query items in their order, the route's headers,
// "Content-Type: audio/raw" and that the body is whole 16-bit samples. A request that fails a
// check is answered 400 with the reason as body and listed in problems().
//
// Point a client at it with
//   ServiceEndpoints e; e.deepgram = server.url(); e.relay = {server.url(), server.relaySigningKey()};
//
// Replies come from the queue (enqueue), else from the handler, else a transcript of
// `defaultTranscript`. Lives on the thread that made it and answers on its event loop.
class FakePrerecordedSpeechServer {
public:
    static constexpr char kDeepgramKey[] = "test-deepgram-key";
    static QByteArray relaySigningKey();

    struct Request {
        QByteArray method;
        QByteArray path;  // without the query
        QByteArray query; // as sent, without the question mark
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool relayed = false;
        QString problem; // empty when every check passed

        QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray& name) const;
        QByteArray queryItem(const QByteArray& name) const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray contentEncoding; // sent as "Content-Encoding" when set
        bool stall = false; // never answer; the connection stays open
        // Sent in pieces after the head: `chunkBytes` every `intervalMs`, `streamBytes` in all, `body`
        // first and filler after it; -1: without end (the head announces no length). 0: not streamed.
        qint64 streamBytes = 0;
        int chunkBytes = 0;
        int intervalMs = 0;
        // Written as it is in place of a well-formed answer (head and body).
        QByteArray garbage;

        // A reply of the service's shape whose first alternative holds `text`.
        static Reply transcript(const QString& text);
        static Reply raw(QByteArray body, int status = 200);
        static Reply stalled();
        static Reply streamed(int status, qint64 totalBytes, int chunkBytes, int intervalMs, QByteArray start = {});
        static Reply garbled(QByteArray bytes);
        // `plain` compressed as HTTP's "deflate" (a zlib stream), labelled so.
        static Reply deflated(const QByteArray& plain, int status = 200);
    };
    using Handler = std::function<Reply(const Request&)>;

    FakePrerecordedSpeechServer();
    ~FakePrerecordedSpeechServer();
    FakePrerecordedSpeechServer(const FakePrerecordedSpeechServer&) = delete;
    FakePrerecordedSpeechServer& operator=(const FakePrerecordedSpeechServer&) = delete;

    // http://127.0.0.1:<port>, without a trailing slash.
    QUrl url() const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);
    QString defaultTranscript = QStringLiteral("Hello from the memo.");
    // The key the direct route must carry after "Token ".
    QByteArray expectedKey = kDeepgramKey;

    // Every request received, checked or not, oldest first.
    QList<Request> requests() const;
    QStringList problems() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ostrevane::test
