#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace ostrevane {

inline constexpr char kBundleIdentifier[] = "com.dunmorra.Ostrevane";

// Where the relay lives and the key its requests are signed with. Both come from whoever runs
// the relay (settings or environment); neither is compiled in, and the key is never logged.
struct RelayConfig {
    QUrl baseUrl;         // without a trailing slash, e.g. https://relay.example.com
    QByteArray signingKey;

    bool isConfigured() const { return baseUrl.isValid() && !baseUrl.isEmpty() && !signingKey.isEmpty(); }
    // The user-readable reason a relayed request cannot be made.
    static QString notConfiguredMessage();
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The three signed relay headers: X-App-Token (lower-case hex HMAC-SHA256 of
// "com.dunmorra.Ostrevane:<timestamp>" under the key), X-Bundle-ID and X-Timestamp (whole Unix seconds).
HeaderList relayHeaders(const QByteArray& signingKey, qint64 unixSeconds);
// The same, signed now (the fraction of the second dropped).
HeaderList relayHeaders(const RelayConfig& relay, const Clock& clock = Clock::system());

// Turns an https/http base URL into its wss/ws counterpart and appends `path`.
QUrl webSocketUrl(const QUrl& base, const QString& path);

} // namespace ostrevane
