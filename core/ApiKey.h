#pragma once

#include <QString>

#include <array>

namespace ostrevane {

// The user's own API keys, each kept under its own account in the key store.
enum class ApiKey { Anthropic, OpenRouter, Deepgram };

inline constexpr std::array<ApiKey, 3> kAllApiKeys{ApiKey::Anthropic, ApiKey::OpenRouter, ApiKey::Deepgram};

inline QString accountName(ApiKey key)
{
    switch (key) {
    case ApiKey::Anthropic:
        return QStringLiteral("anthropic");
    case ApiKey::OpenRouter:
        return QStringLiteral("openrouter");
    case ApiKey::Deepgram:
        return QStringLiteral("deepgram");
    }
    return {};
}

// The service a key is for, as the user knows it.
inline QString serviceName(ApiKey key)
{
    switch (key) {
    case ApiKey::Anthropic:
        return QStringLiteral("Anthropic");
    case ApiKey::OpenRouter:
        return QStringLiteral("OpenRouter");
    case ApiKey::Deepgram:
        break;
    }
    return QStringLiteral("Deepgram");
}

// What the program knows about one key beyond its text: whether reading it at start found an item, found
// none, failed, or found an item that cannot be used; whether the user has assigned it since (only such keys
// are written back, so a key that could not be read is never overwritten with the empty text); and whether
// the user's last entry was refused.
struct ApiKeyState {
    // Unusable: the item was read but holds a line break or another control character inside.
    enum class Read { Pending, Found, Absent, Failed, Unusable };
    Read read = Read::Pending;
    QString readError; // for Failed: the store's description
    bool changed = false;
    QString refused; // the last entry was refused: why, for its field; empty otherwise

    friend bool operator==(const ApiKeyState&, const ApiKeyState&) = default;
};

} // namespace ostrevane
