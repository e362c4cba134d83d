#pragma once

#include "engine/llm/RelaySigning.h"

#include <QUrl>

class QSettings;

namespace ostrevane {

// The base URLs of every cloud service, injectable so tests can point them at local fakes.
struct ServiceEndpoints {
    QUrl openRouter = QUrl(QStringLiteral("https://openrouter.ai"));
    QUrl anthropic = QUrl(QStringLiteral("https://api.anthropic.com"));
    QUrl deepgram = QUrl(QStringLiteral("https://api.deepgram.com"));
    RelayConfig relay;

    // The defaults, with the relay (and, for development, any base URL) taken from the settings
    // keys relayURL / relaySigningKey or the environment variables OSTREVANE_RELAY_URL /
    // OSTREVANE_RELAY_KEY, OSTREVANE_OPENROUTER_URL, OSTREVANE_ANTHROPIC_URL, OSTREVANE_DEEPGRAM_URL.
    static ServiceEndpoints fromConfiguration();
    // The same with the settings keys read from `settings`.
    static ServiceEndpoints fromConfiguration(const QSettings& settings);
};

// The product's web-site address, sent to OpenRouter as HTTP-Referer.
inline constexpr char kProductWebsite[] = "https://ostrevane.app";

} // namespace ostrevane
