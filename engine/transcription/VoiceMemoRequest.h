#pragma once

#include "engine/llm/ProxyRoute.h"
#include "engine/llm/ServiceEndpoints.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrlQuery>

#include <memory>

class QNetworkAccessManager;

namespace ostrevane {

// One pre-recorded request to the cloud speech service: the whole voice memo (16 kHz mono s16le,
// no header) goes out as the body of one POST, to the service's /v1/listen with the user's key or
// to the relay's /deepgram/listen with signed headers, and the transcript of the reply comes back.
// Nothing is retried.
//
// Confined to the GUI thread (its QNetworkAccessManager lives there); it must outlive every
// transcribe() it started.
class VoiceMemoRequest {
public:
    // Silence on the connection for this long ends the request...
    static constexpr Milliseconds kDefaultTimeout{60000};
    // ...and so does the whole exchange taking this long, however steadily bytes trickle in.
    static constexpr Milliseconds kDefaultDeadline{120000};
    // A memo of 90 seconds has a transcript of a few kB: a reply larger than this is not read.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // Codes of the errors of domain "PrepRecorder" that the request makes.
    enum ErrorCode {
        UrlNotFormed = 21,
        HttpStatus = 22,
        NoTranscript = 23, // also a reply that is not JSON at all
        KeyRefused = 24,   // the key would split its header
        NoRelay = 25,      // the relay route without the relay's address and signing key
        ReplyTooLarge = 26,
    };

    explicit VoiceMemoRequest(ServiceEndpoints endpoints, Clock& clock = Clock::system(),
                              Milliseconds timeout = kDefaultTimeout, Milliseconds deadline = kDefaultDeadline);
    ~VoiceMemoRequest();
    VoiceMemoRequest(const VoiceMemoRequest&) = delete;
    VoiceMemoRequest& operator=(const VoiceMemoRequest&) = delete;

    // The transcript exactly as the service wrote it (possibly empty), or an Error: one of the codes
    // above, or the network's own failure (domain "QNetworkReply"; a time-out says so in words).
    // Nothing is sent when the route cannot be used: a key holding a control character, or the relay
    // route without a relay.
    QCoro::Task<Result<QString>> transcribe(QByteArray pcm, ProxyRoute route, QString meetingLanguage);

    // The seven query items, in the order the service documents them.
    static QUrlQuery query(const QString& meetingLanguage);
    // The request with its URL and headers, ready for the body; fails with codes 21, 24 or 25.
    Result<QNetworkRequest> buildRequest(const ProxyRoute& route, const QString& meetingLanguage) const;
    // Reads a reply that came back with an HTTP status (0: not an HTTP response).
    static Result<QString> readReply(int status, const QByteArray& body);

private:
    ServiceEndpoints m_endpoints;
    Clock* m_clock;
    Milliseconds m_timeout;
    Milliseconds m_deadline;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ostrevane
