#include "engine/llm/ProxyRoute.h"
#include "engine/llm/RelaySigning.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {
QByteArray header(const HeaderList& headers, const char* name)
{
    for (const auto& [key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}
} // namespace

TEST(RelaySigning, KnownAnswer)
{
    const HeaderList headers = relayHeaders(QByteArray("0123456789abcdef").repeated(4), 1700000000);
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(header(headers, "X-App-Token"),
              QByteArray("388ceade0c9d3332b607525867d745e6cc6f0cc06267b606d2261123f5da8188"));
    EXPECT_EQ(header(headers, "X-Bundle-ID"), QByteArray("com.dunmorra.Ostrevane"));
    EXPECT_EQ(header(headers, "X-Timestamp"), QByteArray("1700000000"));
}

TEST(RelaySigning, SignsTheWholeSecondOfTheClock)
{
    const RelayConfig relay{QUrl(QStringLiteral("https://relay.test")), QByteArray("k").repeated(64)};
    ManualClock clock(QDateTime::fromMSecsSinceEpoch(1700000000900, Qt::UTC));
    const HeaderList first = relayHeaders(relay, clock);
    EXPECT_EQ(header(first, "X-Timestamp"), QByteArray("1700000000")); // truncated, not rounded
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(relayHeaders(relay, clock), first);
    clock.advance(std::chrono::milliseconds(100));
    const HeaderList next = relayHeaders(relay, clock);
    EXPECT_EQ(header(next, "X-Timestamp"), QByteArray("1700000001"));
    EXPECT_NE(header(next, "X-App-Token"), header(first, "X-App-Token"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(QString::fromLatin1(header(next, "X-App-Token"))).hasMatch());
}

TEST(RelaySigning, WebSocketUrlReplacesHttpsBeforeHttp)
{
    EXPECT_EQ(webSocketUrl(QUrl(QStringLiteral("https://relay.test")), QStringLiteral("/deepgram/listen")),
              QUrl(QStringLiteral("wss://relay.test/deepgram/listen")));
    EXPECT_EQ(webSocketUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/")), QStringLiteral("/v1/listen")),
              QUrl(QStringLiteral("ws://127.0.0.1:8080/v1/listen")));
    EXPECT_EQ(webSocketUrl(QUrl(QStringLiteral("ws://127.0.0.1:9")), QStringLiteral("/v1/listen")),
              QUrl(QStringLiteral("ws://127.0.0.1:9/v1/listen")));
}

TEST(RelayConfig, NeedsBothAddressAndKey)
{
    EXPECT_FALSE(RelayConfig{}.isConfigured());
    EXPECT_FALSE((RelayConfig{QUrl(QStringLiteral("https://relay.test")), {}}).isConfigured());
    EXPECT_TRUE((RelayConfig{QUrl(QStringLiteral("https://relay.test")), "key"}).isConfigured());
}

TEST(ProxyRoute, EmptyKeyMeansRelayAndBlanksAreAKey)
{
    EXPECT_TRUE(ProxyRoute::forKey(QString()).isProxy());
    EXPECT_TRUE(ProxyRoute::forKey(QStringLiteral(" ")).isDirect());
    EXPECT_EQ(ProxyRoute::forKey(QStringLiteral(" ")).key(), QStringLiteral(" "));
}
