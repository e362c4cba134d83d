/*
 * Builds the signed headers a relayed request carries and turns a base URL into its WebSocket
 * form. The clock overload reads the wall time and hands whole seconds to the key-and-seconds
 * overload, which signs the bundle identifier joined to that timestamp.
 */
#include "engine/llm/RelaySigning.h"

#include <QMessageAuthenticationCode>

namespace ostrevane {

QString RelayConfig::notConfiguredMessage()
{
    return QStringLiteral("No relay is configured. Enter your own API key in the advanced settings, "
                          "or set the relay address and signing key.");
}

HeaderList relayHeaders(const QByteArray& signingKey, qint64 unixSeconds)
{
    const QByteArray timestamp = QByteArray::number(unixSeconds);
    // For example, 1700000000 seconds signs "<bundle id>:1700000000", and X-Timestamp carries
    // those same decimal bytes.
    const QByteArray message = QByteArray(kBundleIdentifier) + ':' + timestamp;
    const QByteArray token =
        QMessageAuthenticationCode::hash(message, signingKey, QCryptographicHash::Sha256).toHex();
    return {
        {QByteArrayLiteral("X-App-Token"), token},
        {QByteArrayLiteral("X-Bundle-ID"), QByteArray(kBundleIdentifier)},
        {QByteArrayLiteral("X-Timestamp"), timestamp},
    };
}

HeaderList relayHeaders(const RelayConfig& relay, const Clock& clock)
{
    // toSecsSinceEpoch() floors; for any time after 1970 that is truncation toward zero.
    return relayHeaders(relay.signingKey, clock.wallNow().toSecsSinceEpoch());
}

QUrl webSocketUrl(const QUrl& base, const QString& path)
{
    QString text = base.toString(QUrl::FullyEncoded);
    // https first, so that "https://" never becomes "ws" + "s://".
    if (text.startsWith(QLatin1String("https://")))
        text.replace(0, 8, QStringLiteral("wss://"));
    else if (text.startsWith(QLatin1String("http://")))
        text.replace(0, 7, QStringLiteral("ws://"));
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path);
}

} // namespace ostrevane
