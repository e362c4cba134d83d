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
    static constexpr Milliseconds kDefaultTimeout{60000};

    // Codes of the errors of domain "PrepRecorder" that the request makes.
    enum ErrorCode { UrlNotFormed = 21, HttpStatus = 22, NoTranscript = 23 };

    explicit VoiceMemoRequest(ServiceEndpoints endpoints, Clock& clock = Clock::system(),
                              Milliseconds timeout = kDefaultTimeout);
    ~VoiceMemoRequest();
    VoiceMemoRequest(const VoiceMemoRequest&) = delete;
    VoiceMemoRequest& operator=(const VoiceMemoRequest&) = delete;

    // The transcript exactly as the service wrote it (possibly empty), or an Error: one of the codes
    // above, the network's own failure (domain "QNetworkReply"; a time-out says so in words), or the
    // JSON reader's failure (domain "QJsonParseError") for a body that is not JSON.
    QCoro::Task<Result<QString>> transcribe(QByteArray pcm, ProxyRoute route, QString meetingLanguage);

    // The seven query items, in the order the service documents them.
    static QUrlQuery query(const QString& meetingLanguage);
    // The request with its URL and headers, ready for the body; fails with code 21.
    Result<QNetworkRequest> buildRequest(const ProxyRoute& route, const QString& meetingLanguage) const;
    // Reads a reply that came back with an HTTP status (0: not an HTTP response).
    static Result<QString> readReply(int status, const QByteArray& body);

private:
    ServiceEndpoints m_endpoints;
    Clock* m_clock;
    Milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ostrevane
