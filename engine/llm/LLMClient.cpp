#include "engine/llm/LLMClient.h"

#include "engine/llm/ApiKeyCheck.h"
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
#include <QTimer>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcLLMClient, "LLMClient");

namespace {

const QString kDomain = QLatin1String(LLMClient::kErrorDomain);
constexpr int kErrorExcerptCharacters = 400;
constexpr int kUnreadableReplyExcerptCharacters = 80;
// An error reply cut off at the bound is still shown by its start; this much of it is enough.
constexpr qsizetype kMaxExcerptSourceBytes = 64 * 1024;

Error clientError(QString description, int code = 0)
{
    return Error{kDomain, code, std::move(description)};
}

QUrl joinUrl(const QUrl& base, const QString& path)
{
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path);
}

QString durationText(Milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

// A reply that is not JSON at all (an HTML error page, a proxy's text) is described by its start,
// on one line, rather than by the JSON reader's words, which mean nothing to the user.
Error unreadableReply(const QByteArray& body)
{
    const QString excerpt =
        text::withoutControlCharacters(text::oneLineExcerpt(body, kUnreadableReplyExcerptCharacters));
    if (excerpt.isEmpty())
        return clientError(QStringLiteral("The model's reply could not be read: it was empty."));
    return clientError(QStringLiteral("The model's reply could not be read: \"%1\"").arg(excerpt));
}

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

// Qt's words for a failed transfer, passed on as they are where they say something. Where they do
// not ("Unknown error", or a reason that stops at its colon, as a reply that cannot be decompressed
// gives "Decompression failed: "), what happened is said in words and the error's number named.
QString transferFailureText(const QString& provider, const QString& reason, QNetworkReply::NetworkError error)
{
    QString words = text::withoutControlCharacters(reason).trimmed();
    if (words.startsWith(QLatin1String("Decompression failed")))
        return QStringLiteral("%1's reply was compressed and could not be expanded; it may be damaged.").arg(provider);
    if (!words.isEmpty() && words != QLatin1String("Unknown error") && !words.endsWith(QLatin1Char(':')))
        return reason;
    while (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    if (words.isEmpty() || words == QLatin1String("Unknown error"))
        return QStringLiteral("The request to %1 failed without a reason (network error %2).").arg(provider).arg(int(error));
    return QStringLiteral("The request to %1 failed: %2 (network error %3).").arg(provider, words).arg(int(error));
}

bool isCompressed(const QNetworkReply& reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

} // namespace

LLMClient::LLMClient(LLMProvider provider, ProxyRoute route, QString model, ServiceEndpoints endpoints,
                     Timeouts timeouts, Clock& clock)
    : m_provider(provider),
      m_route(std::move(route)),
      m_model(std::move(model)),
      m_endpoints(std::move(endpoints)),
      m_timeouts(timeouts),
      m_clock(&clock),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // Nothing of an exchange is kept: no cache, and redirects never leave https for http.
    m_network->setCache(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

LLMClient::~LLMClient() = default;

QUrl LLMClient::endpointUrl() const
{
    const bool anthropic = m_provider == LLMProvider::Anthropic;
    if (m_route.isProxy())
        return joinUrl(m_endpoints.relay.baseUrl, anthropic ? QStringLiteral("/llm/anthropic") : QStringLiteral("/llm/openrouter"));
    return anthropic ? joinUrl(m_endpoints.anthropic, QStringLiteral("/v1/messages"))
                     : joinUrl(m_endpoints.openRouter, QStringLiteral("/api/v1/chat/completions"));
}

Result<LLMClient::PreparedRequest> LLMClient::buildRequest(const QString& system, const QString& user,
                                                           int maxTokens, bool stream) const
{
    // Without a relay there is nowhere to send the request: say so now rather than after a
    // connection attempt to nowhere times out.
    if (m_route.isProxy() && !m_endpoints.relay.isConfigured())
        return clientError(RelayConfig::notConfiguredMessage());
    if (m_route.isDirect()) {
        if (const std::optional<QString> problem = apiKeyProblem(m_route.key(), rawValue(m_provider)))
            return clientError(*problem);
    }

    QNetworkRequest request(endpointUrl());
    request.setTransferTimeout(static_cast<int>(m_timeouts.request.count()));

    QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("stream"), stream},
    };
    if (m_provider == LLMProvider::OpenRouter) {
        request.setRawHeader("Content-Type", "application/json");
        applyOpenRouterHeaders(request);
        body.insert(QStringLiteral("messages"),
                    QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                           {QStringLiteral("content"), system}},
                               QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                           {QStringLiteral("content"), user}}});
    } else {
        request.setRawHeader("content-type", "application/json");
        applyAnthropicHeaders(request);
        body.insert(QStringLiteral("system"), system);
        body.insert(QStringLiteral("messages"),
                    QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                           {QStringLiteral("content"), user}}});
    }
    return PreparedRequest{request, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

void LLMClient::applyAnthropicHeaders(QNetworkRequest& request) const
{
    if (m_route.isProxy()) {
        // Signed anew for every request, so each carries a fresh time stamp and token.
        for (const auto& [name, value] : relayHeaders(m_endpoints.relay, *m_clock))
            request.setRawHeader(name, value);
        return;
    }
    // A key that would split the header is never written; buildRequest says why.
    if (isHeaderSafeApiKey(m_route.key()))
        request.setRawHeader("x-api-key", m_route.key().toUtf8());
    request.setRawHeader("anthropic-version", "2023-06-01");
}

void LLMClient::applyOpenRouterHeaders(QNetworkRequest& request) const
{
    if (m_route.isProxy()) {
        for (const auto& [name, value] : relayHeaders(m_endpoints.relay, *m_clock))
            request.setRawHeader(name, value);
        return;
    }
    if (isHeaderSafeApiKey(m_route.key()))
        request.setRawHeader("Authorization", "Bearer " + m_route.key().toUtf8());
    request.setRawHeader("HTTP-Referer", kProductWebsite);
    request.setRawHeader("X-Title", "Ostrevane");
}

Result<QString> LLMClient::parseResponse(const QByteArray& body) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "reply is not JSON:" << parseError.errorString()
                                         << "at offset" << parseError.offset;
        return unreadableReply(body);
    }
    if (!document.isObject())
        return clientError(QStringLiteral("Invalid JSON"));

    const QJsonObject root = document.object();
    const Error unparsable = clientError(QStringLiteral("Could not parse %1 response").arg(rawValue(m_provider)));
    // Only the first element counts: a later one is never searched for text.
    if (m_provider == LLMProvider::OpenRouter) {
        const QJsonValue choices = root.value(QLatin1String("choices"));
        if (!choices.isArray() || choices.toArray().isEmpty() || !choices.toArray().first().isObject())
            return unparsable;
        const QJsonValue message = choices.toArray().first().toObject().value(QLatin1String("message"));
        if (!message.isObject())
            return unparsable;
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        if (!content.isString())
            return unparsable;
        return content.toString();
    }
    const QJsonValue content = root.value(QLatin1String("content"));
    if (!content.isArray() || content.toArray().isEmpty() || !content.toArray().first().isObject())
        return unparsable;
    const QJsonValue text = content.toArray().first().toObject().value(QLatin1String("text"));
    if (!text.isString())
        return unparsable;
    return text.toString();
}

Error LLMClient::timeoutError(Milliseconds limit) const
{
    return clientError(QStringLiteral("The request to %1 timed out: no answer within %2.")
                           .arg(rawValue(m_provider), durationText(limit)),
                       TimedOut);
}

QCoro::Task<Result<QString>> LLMClient::complete(QString system, QString user, int maxTokens)
{
    Result<PreparedRequest> prepared = buildRequest(system, user, maxTokens, false);
    if (!prepared.ok()) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request not sent:" << prepared.error().description;
        co_return prepared.error();
    }

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_network->post(prepared->request, prepared->body));

    // What the watchers below found; shared, since the reply may report after this frame has gone.
    struct Watch {
        bool tooLarge = false;
        bool expired = false;
        QByteArray head; // what had come when an oversized reply was cut off
    };
    const auto watch = std::make_shared<Watch>();
    // The network stops reading once this much waits unread, so an endless reply cannot fill memory
    // faster than it is looked at. Qt counts what it has decompressed, so the bound holds for a
    // compressed reply too.
    reply->setReadBufferSize(kMaxReplyBytes + 1);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [watch, guard = QPointer<QNetworkReply>(reply.get())] {
                         if (!guard || watch->tooLarge || guard->bytesAvailable() <= kMaxReplyBytes)
                             return;
                         watch->tooLarge = true;
                         watch->head = guard->read(kMaxExcerptSourceBytes); // an aborted reply has nothing left to read
                         guard->abort();
                     });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [watch, guard = QPointer<QNetworkReply>(reply.get())] {
                         // A successful reply that announces a larger size is refused before it is read. A
                         // compressed one announces its size on the wire, not what it expands to, and is
                         // counted as it comes instead.
                         if (!guard || watch->tooLarge || isCompressed(*guard))
                             return;
                         const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
                         const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (length.isValid() && length.toLongLong() > kMaxReplyBytes && status >= 200 && status <= 299) {
                             watch->tooLarge = true;
                             guard->abort();
                         }
                     });

    // With a bounded read buffer, Qt can report an error in the middle of a successful reply's body
    // (one that cannot be decompressed, say) and then never finish the reply, until the transfer
    // time-out. The reply is ended once the error is out; it keeps its error. An error status is left
    // alone: Qt reports it before the body that explains it is in.
    QObject::connect(reply.get(), &QNetworkReply::errorOccurred, reply.get(),
                     [guard = QPointer<QNetworkReply>(reply.get())] {
                         const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (status < 200 || status > 299)
                             return;
                         QTimer::singleShot(0, guard, [guard] {
                             if (guard && !guard->isFinished())
                                 guard->abort();
                         });
                     });

    // The transfer time-out only notices silence; this one bounds the whole exchange.
    SingleShotTimer resourceTimer(*m_clock);
    resourceTimer.start(m_timeouts.resource, [watch, guard = QPointer<QNetworkReply>(reply.get())] {
        watch->expired = true;
        if (guard)
            guard->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    resourceTimer.cancel();

    const QNetworkReply::NetworkError networkError = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const bool failedStatus = statusAttribute.isValid() && (status < 200 || status > 299);
    const auto statusError = [this, status](const QByteArray& body) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "answered HTTP" << status;
        // The body is the server's: shown and logged, so none of its control characters stay.
        const QString bodyText = text::withoutControlCharacters(text::decodeUtf8Strict(body).value_or(QString()));
        return clientError(QStringLiteral("%1 %2: %3")
                               .arg(rawValue(m_provider))
                               .arg(status)
                               .arg(text::characterPrefix(bodyText, kErrorExcerptCharacters)),
                           status);
    };
    if (watch->expired) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request exceeded" << m_timeouts.resource.count() << "ms";
        co_return timeoutError(m_timeouts.resource);
    }
    if (watch->tooLarge) {
        // An error's explanation is still worth its first words; a completion this large is not.
        if (failedStatus)
            co_return statusError(wholeCharacters(watch->head));
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "reply was over" << kMaxReplyBytes << "bytes; not read";
        co_return clientError(QStringLiteral("%1's reply was larger than %2 MB, so it was not read.")
                                  .arg(rawValue(m_provider))
                                  .arg(kMaxReplyBytes / (1024 * 1024)),
                              ReplyTooLarge);
    }
    // Qt reports its own time-outs as a cancelled operation; nothing else here cancels a request.
    if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request silent for" << m_timeouts.request.count() << "ms";
        co_return timeoutError(m_timeouts.request);
    }

    // An aborted reply is closed and has nothing to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (failedStatus)
        co_return statusError(body);
    if (networkError != QNetworkReply::NoError) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "transport failure:" << networkError
                                         << text::withoutControlCharacters(reply->errorString());
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(networkError),
                        transferFailureText(rawValue(m_provider), reply->errorString(), networkError)};
    }
    if (!statusAttribute.isValid())
        co_return clientError(QStringLiteral("Invalid response"));
    co_return parseResponse(body);
}

} // namespace ostrevane
