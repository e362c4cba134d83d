#include "engine/transcription/VoiceMemoRequest.h"

#include "engine/transcription/DeepgramLanguage.h"
#include "engine/transcription/DeepgramListen.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcVoiceMemo, "PrepRecorder");

namespace {

const QString kDomain = QStringLiteral("PrepRecorder");
constexpr int kBodyExcerptCharacters = 200;

// The base's own path is kept; a trailing slash never doubles the one `path` starts with.
QUrl joinUrl(const QUrl& base, const QString& path, const QUrlQuery& query)
{
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QUrl url(text + path, QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

// A URL a request can go to: absolute, with a host.
bool isUsable(const QUrl& url)
{
    return url.isValid() && !url.isRelative() && !url.host().isEmpty();
}

QString secondsText(Milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

} // namespace

VoiceMemoRequest::VoiceMemoRequest(ServiceEndpoints endpoints, Clock& clock, Milliseconds timeout)
    : m_endpoints(std::move(endpoints)),
      m_clock(&clock),
      m_timeout(timeout),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // The memo is the user's voice: nothing of the exchange is kept, and redirects never leave
    // https for http.
    m_network->setCache(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

VoiceMemoRequest::~VoiceMemoRequest() = default;

QUrlQuery VoiceMemoRequest::query(const QString& meetingLanguage)
{
    return deepgramListenQuery(deepgramLanguageCode(meetingLanguage));
}

Result<QNetworkRequest> VoiceMemoRequest::buildRequest(const ProxyRoute& route, const QString& meetingLanguage) const
{
    const QUrl& base = route.isDirect() ? m_endpoints.deepgram : m_endpoints.relay.baseUrl;
    const QUrl url = joinUrl(base, deepgramListenPath(route), query(meetingLanguage));
    if (!isUsable(url)) {
        return Error{kDomain, UrlNotFormed,
                     route.isDirect() ? QStringLiteral("Failed to build Deepgram URL")
                                      : QStringLiteral("Failed to build Deepgram proxy URL")};
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // Signed at the moment of sending, so the relay's time stamp is fresh.
    setDeepgramRouteHeaders(request, route, m_endpoints.relay, *m_clock);
    request.setRawHeader("Content-Type", "audio/raw");
    return request;
}

Result<QString> VoiceMemoRequest::readReply(int status, const QByteArray& body)
{
    if (status != 200) {
        const QString bodyText = text::decodeUtf8Strict(body).value_or(QString());
        return Error{kDomain, HttpStatus,
                     QStringLiteral("Deepgram returned HTTP %1. %2")
                         .arg(status)
                         .arg(text::characterPrefix(bodyText, kBodyExcerptCharacters))};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error{QStringLiteral("QJsonParseError"), parseError.error, parseError.errorString()};

    const Error unparsable{kDomain, NoTranscript, QStringLiteral("Could not parse Deepgram response")};
    // Only the first channel and its first alternative count.
    const auto firstObject = [](const QJsonValue& value) -> std::optional<QJsonObject> {
        if (!value.isArray() || value.toArray().isEmpty() || !value.toArray().first().isObject())
            return std::nullopt;
        return value.toArray().first().toObject();
    };
    if (!document.isObject())
        return unparsable;
    const QJsonValue results = document.object().value(QLatin1String("results"));
    if (!results.isObject())
        return unparsable;
    const auto channel = firstObject(results.toObject().value(QLatin1String("channels")));
    if (!channel)
        return unparsable;
    const auto alternative = firstObject(channel->value(QLatin1String("alternatives")));
    if (!alternative)
        return unparsable;
    const QJsonValue transcript = alternative->value(QLatin1String("transcript"));
    if (!transcript.isString())
        return unparsable;
    return transcript.toString();
}

QCoro::Task<Result<QString>> VoiceMemoRequest::transcribe(QByteArray pcm, ProxyRoute route, QString meetingLanguage)
{
    Result<QNetworkRequest> request = buildRequest(route, meetingLanguage);
    if (!request) {
        qCWarning(lcVoiceMemo).noquote() << "memo not sent:" << request.error().description;
        co_return request.error();
    }
    qCInfo(lcVoiceMemo).noquote() << "sending the memo for transcription:" << pcm.size() << "bytes,"
                                  << (route.isDirect() ? "with the user's key" : "through the relay");

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->post(*request, pcm));
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();

    // Qt turns 401 and 500 into network errors of their own: the status comes first, or the
    // service's explanation in the body is lost.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    // An aborted reply is closed and has nothing to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (statusAttribute.isValid() && statusAttribute.toInt() != 200) {
        qCWarning(lcVoiceMemo) << "the speech service answered HTTP" << statusAttribute.toInt();
        co_return readReply(statusAttribute.toInt(), body);
    }
    // Qt reports its own transfer time-out as a cancelled operation; nothing else cancels this request.
    if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError) {
        qCWarning(lcVoiceMemo) << "the memo request had no answer within" << m_timeout.count() << "ms";
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        QStringLiteral("The request to Deepgram timed out: no answer within %1.")
                            .arg(secondsText(m_timeout))};
    }
    if (networkError != QNetworkReply::NoError) {
        qCWarning(lcVoiceMemo).noquote() << "the memo request failed:" << reply->errorString();
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(networkError), reply->errorString()};
    }
    co_return readReply(statusAttribute.isValid() ? statusAttribute.toInt() : 0, body);
}

} // namespace ostrevane
