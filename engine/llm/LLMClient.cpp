/*
 * Sends one non-streaming completion request to a language-model provider and turns its reply into
 * text or an Error. complete() calls buildRequest(), which checks the route and key, sets the URL,
 * transfer time-out and headers through applyAnthropicHeaders() or applyOpenRouterHeaders(), and
 * encodes the JSON body. It then reads the reply through postBounded() under kMaxReplyBytes and
 * the whole-exchange deadline. Each way the read can end is mapped to an Error, and only a reply
 * with a success status reaches parseResponse(). The two providers differ only in endpoint,
 * headers, where the system prompt goes and where the answer text sits in the reply.
 */
#include "engine/llm/LLMClient.h"

#include "engine/llm/ApiKeyCheck.h"
#include "engine/llm/BoundedReply.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcLLMClient, "LLMClient");

namespace {

// Built from the header's kErrorDomain, so every client Error carries the domain that callers
// compare against.
const QString kDomain = QLatin1String(LLMClient::kErrorDomain);
// A failed status's body is shown up to 400 characters; a body that is not JSON is shown up to 80.
constexpr int kErrorExcerptCharacters = 400;
constexpr int kUnreadableReplyExcerptCharacters = 80;

// Failed is the default code; a failed status passes its HTTP status, and a missing relay passes
// NoRelay.
Error clientError(QString description, int code = LLMClient::Failed)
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

// A reply that is not JSON at all (an HTML error page, a proxy's text) is described by its start,
// on one line, rather than by the JSON reader's words, which mean nothing to the user.
Error unreadableReply(const QByteArray& body)
{
    // An excerpt that comes out empty, as for an empty body, gets the "it was empty" wording
    // instead of empty quotes.
    const QString excerpt =
        text::withoutControlCharacters(text::oneLineExcerpt(body, kUnreadableReplyExcerptCharacters));
    if (excerpt.isEmpty())
        return clientError(QStringLiteral("The model's reply could not be read: it was empty."));
    return clientError(QStringLiteral("The model's reply could not be read: \"%1\"").arg(excerpt));
}

} // namespace

// Only a pointer to the clock is kept, so the clock must outlive the client.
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
    // Redirects are followed, except one from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

LLMClient::~LLMClient() = default;

// On the proxy route the relay's base gets one path per provider; on the direct route each
// provider's own endpoint is used.
QUrl LLMClient::endpointUrl() const
{
    const bool anthropic = m_provider == LLMProvider::Anthropic;
    if (m_route.isProxy())
        return joinUrl(m_endpoints.relay.baseUrl, anthropic ? QStringLiteral("/llm/anthropic") : QStringLiteral("/llm/openrouter"));
    return anthropic ? joinUrl(m_endpoints.anthropic, QStringLiteral("/v1/messages"))
                     : joinUrl(m_endpoints.openRouter, QStringLiteral("/api/v1/chat/completions"));
}

// Both checks run before any request is built, so a request that would fail on the route or key is
// never sent at all.
Result<LLMClient::PreparedRequest> LLMClient::buildRequest(const QString& system, const QString& user,
                                                           int maxTokens, bool stream) const
{
    // Without a relay there is nowhere to send the request: say so now rather than after a
    // connection attempt to nowhere times out.
    if (m_route.isProxy() && !m_endpoints.relay.isConfigured())
        return clientError(RelayConfig::notConfiguredMessage(), NoRelay);
    if (m_route.isDirect()) {
        if (const std::optional<QString> problem = apiKeyProblem(m_route.key(), rawValue(m_provider)))
            return clientError(*problem);
    }

    QNetworkRequest request(endpointUrl());
    // Qt aborts the request after this many milliseconds with no data moving; complete() reports
    // that end as Silent.
    request.setTransferTimeout(static_cast<int>(m_timeouts.request.count()));

    QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("max_tokens"), maxTokens},
        {QStringLiteral("stream"), stream},
    };
    // OpenRouter takes the system prompt as the first message; the Anthropic request carries it as
    // a top-level "system" field, with only the user message in "messages".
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
    // Compact JSON, so the body carries no layout whitespace.
    return PreparedRequest{request, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

void LLMClient::applyAnthropicHeaders(QNetworkRequest& request) const
{
    // On the proxy route only the relay's headers are set: the early return leaves out the key and
    // every provider-specific header.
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
    // As above, an unsafe key is never put into the Authorization header.
    if (isHeaderSafeApiKey(m_route.key()))
        request.setRawHeader("Authorization", "Bearer " + m_route.key().toUtf8());
    request.setRawHeader("HTTP-Referer", kProductWebsite);
    request.setRawHeader("X-Title", "Ostrevane");
}

// Three failure wordings: a body that is not JSON is described by its start, JSON that is not an
// object gives "Invalid JSON", and an object without the expected shape gives "Could not parse
// <provider> response".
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
    // Built once and returned at each shape check below.
    const Error unparsable = clientError(QStringLiteral("Could not parse %1 response").arg(rawValue(m_provider)));
    // Only the first element counts: a later one is never searched for text.
    if (m_provider == LLMProvider::OpenRouter) {
        // OpenRouter's text sits at choices[0].message.content, which must be a string.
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
    // Anthropic's text sits at content[0].text; a first block without a string "text" fails even
    // when a later block has one.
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
    return clientError(replytext::timedOut(rawValue(m_provider), limit));
}

// The request is read under kMaxReplyBytes and the resource deadline; the request time-out was
// already set on the request itself by buildRequest.
QCoro::Task<Result<QString>> LLMClient::complete(QString system, QString user, int maxTokens)
{
    Result<PreparedRequest> prepared = buildRequest(system, user, maxTokens, false);
    if (!prepared.ok()) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request not sent:" << prepared.error().description;
        co_return prepared.error();
    }

    QCoro::Task<BoundedReply> reading =
        postBounded(*m_network, prepared->request, prepared->body, {kMaxReplyBytes, m_timeouts.resource}, *m_clock);
    const BoundedReply read = co_await std::move(reading);

    // A status of 0 stands in only for the log and message when no HTTP response came;
    // failedStatus needs a real status outside 200 to 299.
    const int status = read.status.value_or(0);
    const bool failedStatus = read.status && !read.successStatus();
    // The Error's code is the HTTP status. A body that is not valid UTF-8 decodes to nothing,
    // giving for example "OpenRouter 429: " with an empty excerpt.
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
    // Deadline, size and silence end the read early and return here; transfer failures and
    // finished replies fall through to the checks below.
    switch (read.end) {
    case BoundedReply::End::DeadlinePassed:
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request exceeded" << m_timeouts.resource.count() << "ms";
        co_return timeoutError(m_timeouts.resource);
    case BoundedReply::End::TooLarge:
        // An error's explanation is still worth its first words; a completion this large is not.
        if (failedStatus)
            co_return statusError(read.body);
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "reply was over" << kMaxReplyBytes << "bytes; not read";
        co_return clientError(replytext::tooLarge(rawValue(m_provider), kMaxReplyBytes));
    case BoundedReply::End::Silent:
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "request silent for" << m_timeouts.request.count() << "ms";
        co_return timeoutError(m_timeouts.request);
    case BoundedReply::End::TransferFailed:
    case BoundedReply::End::Finished:
        break;
    }

    // An error status is checked before a transfer failure, so a server's explanation is preferred
    // over Qt's words when both came.
    if (failedStatus)
        co_return statusError(read.body);
    if (read.end == BoundedReply::End::TransferFailed) {
        qCWarning(lcLLMClient).noquote() << rawValue(m_provider) << "transport failure:" << read.networkError
                                         << text::withoutControlCharacters(read.errorString);
        // Transport failures leave the client's domain: Qt's error number becomes the code.
        co_return Error{QStringLiteral("QNetworkReply"), static_cast<int>(read.networkError),
                        replytext::transferFailure(rawValue(m_provider), read)};
    }
    // No error and no HTTP status means no HTTP response was seen, so there is nothing to parse.
    if (!read.status)
        co_return clientError(QStringLiteral("Invalid response"));
    co_return parseResponse(read.body);
}

} // namespace ostrevane
