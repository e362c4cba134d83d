/*
 * Sends one recorded memo to the speech service and turns the reply into a transcript or an Error.
 * buildRequest refuses an unusable route before anything is sent, joins the direct or relay base
 * with the listen path and query, and sets the transfer timeout and route headers. transcribe
 * posts the PCM through postBounded, sorts out how the bounded read ended, and hands any HTTP
 * answer to readReply, which takes results.channels[0].alternatives[0].transcript out of the JSON.
 * The clock and the QNetworkAccessManager serve every call the instance makes.
 */
#include "engine/transcription/VoiceMemoRequest.h"

#include "engine/llm/ApiKeyCheck.h"
#include "engine/llm/BoundedReply.h"
#include "engine/transcription/DeepgramLanguage.h"
#include "engine/transcription/DeepgramListen.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcVoiceMemo, "PrepRecorder");

namespace {

// The domain of every Error the request makes itself; network failures carry the domain
// "QNetworkReply" instead.
const QString kDomain = QStringLiteral("PrepRecorder");
const QString kService = QStringLiteral("Deepgram");
// At most this many characters of a failed status's body go into its message.
constexpr int kBodyExcerptCharacters = 200;
constexpr int kUnreadableReplyExcerptCharacters = 80;

// The base's own path is kept; a trailing slash never doubles the one `path` starts with.
QUrl joinUrl(const QUrl& base, const QString& path, const QUrlQuery& query)
{
    QString text = base.toString(QUrl::FullyEncoded);
    // Every trailing slash goes, so a base ending in "api/" and a path "/v1/listen" give
    // "api/v1/listen".
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // StrictMode leaves a malformed joined text invalid rather than silently corrected, so
    // isUsable rejects it.
    QUrl url(text + path, QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

// A URL a request can go to: absolute, with a host.
bool isUsable(const QUrl& url)
{
    // An empty base gives just the path, a relative URL, which fails here and becomes
    // UrlNotFormed.
    return url.isValid() && !url.isRelative() && !url.host().isEmpty();
}

} // namespace

// The clock is held by pointer from a reference, so it must outlive the request.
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
    // The meeting language is mapped to the service's language code before the listen query is
    // built.
    return deepgramListenQuery(deepgramLanguageCode(meetingLanguage));
}

Result<QNetworkRequest> VoiceMemoRequest::buildRequest(const ProxyRoute& route, const QString& meetingLanguage) const
{
    // The same refusals, in the same words, as every other client of the services.
    if (route.isDirect()) {
        // Only the direct route carries the user's key; a problem found in it becomes KeyRefused,
        // with that problem's own message.
        if (const std::optional<QString> problem = apiKeyProblem(route.key(), QStringLiteral("Deepgram")))
            return Error{kDomain, KeyRefused, *problem};
    } else if (!m_endpoints.relay.isConfigured()) {
        return Error{kDomain, NoRelay, RelayConfig::notConfiguredMessage()};
    }
    // The route alone picks the base: the service itself for a direct key, else the relay.
    const QUrl& base = route.isDirect() ? m_endpoints.deepgram : m_endpoints.relay.baseUrl;
    const QUrl url = joinUrl(base, deepgramListenPath(route), query(meetingLanguage));
    if (!isUsable(url)) {
        return Error{kDomain, UrlNotFormed,
                     route.isDirect() ? QStringLiteral("Failed to build Deepgram URL")
                                      : QStringLiteral("Failed to build Deepgram proxy URL")};
    }

    QNetworkRequest request(url);
    // The transfer timeout is the silence limit, in milliseconds; postBounded enforces the
    // whole-exchange deadline separately.
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // Signed at the moment of sending, so the relay's time stamp is fresh.
    setDeepgramRouteHeaders(request, route, m_endpoints.relay, *m_clock);
    request.setRawHeader("Content-Type", "audio/raw");
    return request;
}

Result<QString> VoiceMemoRequest::readReply(int status, const QByteArray& body)
{
    if (status != 200) {
        // A body that is not strict UTF-8 gives no excerpt, so the message ends just after "HTTP
        // 500."; control characters are stripped from any excerpt.
        const QString bodyText = text::withoutControlCharacters(text::decodeUtf8Strict(body).value_or(QString()), true);
        // Every non-200 status, 0 included, becomes HttpStatus.
        return Error{kDomain, HttpStatus,
                     QStringLiteral("Deepgram returned HTTP %1. %2")
                         .arg(status)
                         .arg(text::characterPrefix(bodyText, kBodyExcerptCharacters))};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A 200 whose body is empty or not JSON lands here.
    if (parseError.error != QJsonParseError::NoError) {
        // The JSON reader's own words ("illegal value") mean nothing to the user; the reply's start does.
        qCWarning(lcVoiceMemo).noquote() << "the speech service's reply is not JSON:" << parseError.errorString()
                                         << "at offset" << parseError.offset;
        // An empty excerpt picks the "it was empty" wording.
        const QString excerpt = text::oneLineExcerpt(body, kUnreadableReplyExcerptCharacters);
        return Error{kDomain, NoTranscript,
                     excerpt.isEmpty() ? QStringLiteral("Deepgram's reply could not be read: it was empty.")
                                       : QStringLiteral("Deepgram's reply could not be read: \"%1\"").arg(excerpt)};
    }

    // One Error serves every missing or mistyped step along the path to the transcript.
    const Error unparsable{kDomain, NoTranscript, QStringLiteral("Could not parse Deepgram response")};
    // Only the first channel and its first alternative count.
    const auto firstObject = [](const QJsonValue& value) -> std::optional<QJsonObject> {
        // No value is returned for a non-array, an empty array, or a first element that is not an
        // object; any further elements are ignored.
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
    // An empty transcript string is still a success.
    return transcript.toString();
}

QCoro::Task<Result<QString>> VoiceMemoRequest::transcribe(QByteArray pcm, ProxyRoute route, QString meetingLanguage)
{
    Result<QNetworkRequest> request = buildRequest(route, meetingLanguage);
    // A refused route returns here, before the send is logged, so nothing goes out.
    if (!request) {
        qCWarning(lcVoiceMemo).noquote() << "memo not sent:" << request.error().description;
        co_return request.error();
    }
    qCInfo(lcVoiceMemo).noquote() << "sending the memo for transcription:" << pcm.size() << "bytes,"
                                  << (route.isDirect() ? "with the user's key" : "through the relay");

    QCoro::Task<BoundedReply> reading = postBounded(*m_network, *request, pcm, {kMaxReplyBytes, m_deadline}, *m_clock);
    const BoundedReply read = co_await std::move(reading);

    // Qt turns 401 and 500 into network errors of their own: the status comes first, or the
    // service's explanation in the body is lost.
    const int status = read.status.value_or(0);
    // No status at all (value 0) is not a failed status: only a real non-200 answer counts.
    const bool failedStatus = read.status && status != 200;
    switch (read.end) {
    // The deadline outranks everything, even a status already received.
    case BoundedReply::End::DeadlinePassed:
        qCWarning(lcVoiceMemo) << "the memo request took longer than" << m_deadline.count() << "ms";
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        replytext::timedOut(kService, m_deadline, true)};
    case BoundedReply::End::TooLarge:
        // An error's explanation is still worth its first words; a transcript this large is not.
        if (failedStatus) {
            qCWarning(lcVoiceMemo) << "the speech service answered HTTP" << status << "with an oversized body";
            // readReply keeps only the first 200 characters, so a truncated error body still
            // explains itself.
            co_return readReply(status, read.body);
        }
        qCWarning(lcVoiceMemo) << "the speech service's reply was over" << kMaxReplyBytes << "bytes; not read";
        co_return Error{kDomain, ReplyTooLarge, replytext::tooLarge(kService, kMaxReplyBytes)};
    // These fall through to the checks below, where a failed status comes first; for example, a
    // 401 that Qt reports as a transfer failure still yields HttpStatus with the body.
    case BoundedReply::End::Silent:
    case BoundedReply::End::TransferFailed:
    case BoundedReply::End::Finished:
        break;
    }
    if (failedStatus) {
        qCWarning(lcVoiceMemo) << "the speech service answered HTTP" << status;
        co_return readReply(status, read.body);
    }
    // Silence after a 200 status also ends here, reported against the silence limit rather than
    // the deadline.
    if (read.end == BoundedReply::End::Silent) {
        qCWarning(lcVoiceMemo) << "the memo request had no answer within" << m_timeout.count() << "ms";
        co_return Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                        replytext::timedOut(kService, m_timeout)};
    }
    if (read.end == BoundedReply::End::TransferFailed) {
        qCWarning(lcVoiceMemo).noquote() << "the memo request failed:" << read.networkError
                                         << text::withoutControlCharacters(read.errorString);
        // Qt's own error code is kept as the Error's code.
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(read.networkError),
                        replytext::transferFailure(kService, read)};
    }
    // Only Finished reaches here; a finish without any status passes 0, which readReply reports as
    // an HTTP failure.
    co_return readReply(status, read.body);
}

} // namespace ostrevane
