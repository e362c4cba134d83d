#include "engine/transcription/VoiceMemoRequest.h"

#include "engine/llm/ApiKeyCheck.h"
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
#include <QPointer>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcVoiceMemo, "PrepRecorder");

namespace {

const QString kDomain = QStringLiteral("PrepRecorder");
constexpr int kBodyExcerptCharacters = 200;
constexpr int kUnreadableReplyExcerptCharacters = 80;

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

// An error's excerpt needs no more of an oversized body than this.
constexpr qsizetype kMaxExcerptSourceBytes = 64 * 1024;

// `bytes` without an incomplete UTF-8 sequence at its end, where a cut may have split a character.
QByteArray wholeCharacters(const QByteArray& bytes)
{
    for (qsizetype drop = 0; drop < 4 && drop < bytes.size(); ++drop) {
        const QByteArray candidate = bytes.left(bytes.size() - drop);
        if (text::decodeUtf8Strict(candidate))
            return candidate;
    }
    return bytes;
}

// Qt's words for a failed transfer, passed on as they are; where Qt has none ("Unknown error", or a
// reason that stops after its colon, as "Decompression failed: " does), the request and the error's
// number are named instead.
QString transferFailureText(const QString& reason, QNetworkReply::NetworkError error)
{
    QString words = reason.trimmed();
    if (!words.isEmpty() && words != QLatin1String("Unknown error") && !words.endsWith(QLatin1Char(':')))
        return reason;
    while (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    if (words.isEmpty() || words == QLatin1String("Unknown error"))
        return QStringLiteral("The request to Deepgram failed without a reason (network error %1).").arg(int(error));
    return QStringLiteral("The request to Deepgram failed: %1 (network error %2).").arg(words).arg(int(error));
}

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

} // namespace

VoiceMemoRequest::VoiceMemoRequest(ServiceEndpoints endpoints, Clock& clock, Milliseconds timeout,
                                   Milliseconds deadline)
    : m_endpoints(std::move(endpoints)),
      m_clock(&clock),
      m_timeout(timeout),
      m_deadline(deadline),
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
    // The same refusals, in the same words, as every other client of the services.
    if (route.isDirect()) {
        if (const std::optional<QString> problem = apiKeyProblem(route.key(), QStringLiteral("Deepgram")))
            return Error{kDomain, KeyRefused, *problem};
    } else if (!m_endpoints.relay.isConfigured()) {
        return Error{kDomain, NoRelay, RelayConfig::notConfiguredMessage()};
    }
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
        const QString bodyText = text::withoutControlCharacters(text::decodeUtf8Strict(body).value_or(QString()), true);
        return Error{kDomain, HttpStatus,
                     QStringLiteral("Deepgram returned HTTP %1. %2")
                         .arg(status)
                         .arg(text::characterPrefix(bodyText, kBodyExcerptCharacters))};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The JSON reader's own words ("illegal value") mean nothing to the user; the reply's start does.
        qCWarning(lcVoiceMemo).noquote() << "the speech service's reply is not JSON:" << parseError.errorString()
                                         << "at offset" << parseError.offset;
        const QString excerpt = text::oneLineExcerpt(body, kUnreadableReplyExcerptCharacters);
        return Error{kDomain, NoTranscript,
                     excerpt.isEmpty() ? QStringLiteral("Deepgram's reply could not be read: it was empty.")
                                       : QStringLiteral("Deepgram's reply could not be read: \"%1\"").arg(excerpt)};
    }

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

    // What the watchers below found; shared, since the reply may report after this frame has gone.
    struct Watch {
        bool tooLarge = false;
        bool expired = false;
        QByteArray head; // what had come when the reply was cut off
    };
    const auto watch = std::make_shared<Watch>();
    // The network stops reading once this much waits unread, so an endless reply cannot fill memory
    // faster than it is looked at.
    reply->setReadBufferSize(kMaxReplyBytes + 1);
    const auto overLimit = [watch, guard = QPointer<QNetworkReply>(reply.get())] {
        if (!guard || watch->tooLarge || guard->bytesAvailable() <= kMaxReplyBytes)
            return;
        watch->tooLarge = true;
        watch->head = guard->readAll(); // an aborted reply has nothing left to read
        guard->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), overLimit);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [watch, guard = QPointer<QNetworkReply>(reply.get())] {
                         // A successful reply that announces its size is refused before it is read.
                         const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
                         const QVariant status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         if (length.isValid() && length.toLongLong() > kMaxReplyBytes && status.toInt() == 200) {
                             watch->tooLarge = true;
                             guard->abort();
                         }
                     });
    // The transfer time-out only notices silence; this one bounds the whole exchange.
    SingleShotTimer deadline(*m_clock);
    deadline.start(m_deadline, [watch, guard = QPointer<QNetworkReply>(reply.get())] {
        watch->expired = true;
        if (guard)
            guard->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    deadline.cancel();

    // Qt turns 401 and 500 into network errors of their own: the status comes first, or the
    // service's explanation in the body is lost.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError networkError = reply->error();
    if (watch->expired) {
        qCWarning(lcVoiceMemo) << "the memo request took longer than" << m_deadline.count() << "ms";
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        QStringLiteral("The request to Deepgram timed out: no complete answer within %1.")
                            .arg(secondsText(m_deadline))};
    }
    if (watch->tooLarge) {
        // An error's explanation is still worth its first words; a transcript this large is not.
        if (statusAttribute.isValid() && status != 200) {
            qCWarning(lcVoiceMemo) << "the speech service answered HTTP" << status << "with an oversized body";
            co_return readReply(status, wholeCharacters(watch->head.left(kMaxExcerptSourceBytes)));
        }
        qCWarning(lcVoiceMemo) << "the speech service's reply was over" << kMaxReplyBytes << "bytes; not read";
        co_return Error{kDomain, ReplyTooLarge,
                        QStringLiteral("Deepgram's reply was larger than %1 MB, so it was not read.")
                            .arg(kMaxReplyBytes / (1024 * 1024))};
    }
    // An aborted reply is closed and has nothing to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (statusAttribute.isValid() && status != 200) {
        qCWarning(lcVoiceMemo) << "the speech service answered HTTP" << status;
        co_return readReply(status, body);
    }
    // Qt reports its own transfer time-out as a cancelled operation; nothing else cancels this request.
    if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError) {
        qCWarning(lcVoiceMemo) << "the memo request had no answer within" << m_timeout.count() << "ms";
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        QStringLiteral("The request to Deepgram timed out: no answer within %1.")
                            .arg(secondsText(m_timeout))};
    }
    if (networkError != QNetworkReply::NoError) {
        qCWarning(lcVoiceMemo).noquote() << "the memo request failed:" << networkError << reply->errorString();
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(networkError),
                        transferFailureText(reply->errorString(), networkError)};
    }
    co_return readReply(status, body);
}

} // namespace ostrevane
