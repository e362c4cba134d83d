/*
 * Builds what every listen request shares: the path, the seven fixed query items carrying the
 * caller's language code, and the authorization headers. The path and the headers both branch on
 * route.isDirect(), so the same route should be passed to both.
 */
#include "engine/transcription/DeepgramListen.h"

#include "engine/llm/ApiKeyCheck.h"

namespace ostrevane {

QString deepgramListenPath(const ProxyRoute& route)
{
    return route.isDirect() ? QStringLiteral("/v1/listen") : QStringLiteral("/deepgram/listen");
}

QUrlQuery deepgramListenQuery(const QString& languageCode)
{
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("model"), QStringLiteral("nova-3")},
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QStringLiteral("16000")},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("language"), languageCode},
        {QStringLiteral("punctuate"), QStringLiteral("true")},
        {QStringLiteral("smart_format"), QStringLiteral("true")},
    });
    return query;
}

void setDeepgramRouteHeaders(QNetworkRequest& request, const ProxyRoute& route, const RelayConfig& relay,
                             const Clock& clock)
{
    // A direct route gets only the key header and a relay route only the relay's signed headers,
    // so a request never carries both.
    if (route.isDirect()) {
        // A key that would split the header is never written, whoever forgot to refuse it.
        if (isHeaderSafeApiKey(route.key()))
            request.setRawHeader("Authorization", "Token " + route.key().toUtf8());
        return;
    }
    for (const auto& [name, value] : relayHeaders(relay, clock))
        request.setRawHeader(name, value);
}

} // namespace ostrevane
