/*
 * Fills a ServiceEndpoints from the environment and the settings. The three service URLs change
 * only through environment variables, while the relay address and key prefer a non-empty variable
 * over the stored setting.
 */
#include "engine/llm/ServiceEndpoints.h"

#include <QSettings>

namespace ostrevane {

namespace {
QString fromEnvOrSettings(const char* variable, const QSettings& settings, const QString& key)
{
    const QString env = qEnvironmentVariable(variable);
    if (!env.isEmpty())
        return env;
    return settings.value(key).toString();
}
} // namespace

ServiceEndpoints ServiceEndpoints::fromConfiguration()
{
    return fromConfiguration(QSettings());
}

ServiceEndpoints ServiceEndpoints::fromConfiguration(const QSettings& settings)
{
    ServiceEndpoints endpoints;
    // An unset or empty variable keeps the default; any other text replaces it, even text that
    // does not parse as a valid URL.
    const auto override = [&](QUrl& url, const char* variable) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            url = QUrl(value);
    };
    override(endpoints.openRouter, "OSTREVANE_OPENROUTER_URL");
    override(endpoints.anthropic, "OSTREVANE_ANTHROPIC_URL");
    override(endpoints.deepgram, "OSTREVANE_DEEPGRAM_URL");
    const QString relayUrl = fromEnvOrSettings("OSTREVANE_RELAY_URL", settings, QStringLiteral("relayURL"));
    if (!relayUrl.isEmpty())
        endpoints.relay.baseUrl = QUrl(relayUrl);
    // Always assigned: with neither source set the key stays empty and the relay counts as not
    // configured.
    endpoints.relay.signingKey =
        fromEnvOrSettings("OSTREVANE_RELAY_KEY", settings, QStringLiteral("relaySigningKey")).toUtf8();
    return endpoints;
}

} // namespace ostrevane
