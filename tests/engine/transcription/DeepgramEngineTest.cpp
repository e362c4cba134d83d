#include "engine/transcription/DeepgramEngine.h"

#include "tests/support/FakeSpeechServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

using namespace ostrevane;
using namespace std::chrono_literals;
using test::FakeSpeechServer;

namespace {

const QByteArray kRelayKey = QByteArrayLiteral("relay-signing-key-for-tests-0123456789abcdef0123456789abcdef0123");

// 100 ms of canonical PCM filled with one sample value, so frames can be told apart.
QByteArray chunk(qint16 value)
{
    QByteArray pcm(3200, Qt::Uninitialized);
    for (int i = 0; i < 1600; ++i)
        qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
    return pcm;
}

struct Heard {
    Speaker speaker;
    QString text;
    friend bool operator==(const Heard&, const Heard&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Heard& h)
    {
        return out << rawValue(h.speaker).toStdString() << ": " << h.text.toStdString();
    }
};

class DeepgramEngineTest : public ::testing::Test {
protected:
    void TearDown() override { engine.reset(); }

    DeepgramEngineTest() { endpoints.deepgram = server.baseUrl(); }

    void make(ProxyRoute route = ProxyRoute::directKey(QStringLiteral("test-key")),
              const QString& language = QStringLiteral("en"))
    {
        DeepgramEngine::Callbacks callbacks;
        callbacks.onUtterance = [this](Speaker speaker, const QString& text) { utterances.push_back({speaker, text}); };
        callbacks.onInterim = [this](Speaker speaker, const QString& text) { interims.push_back({speaker, text}); };
        callbacks.onError = [this](const Error& error) {
            errors << error.description;
            reported.push_back(error);
        };
        callbacks.onErrorEnded = [this](const Error& error) {
            ended << error.description;
            endedErrors.push_back(error);
        };
        callbacks.onLinkChanged = [this](Speaker speaker, const std::optional<QString>& trouble) {
            links.emplace_back(speaker, trouble);
        };
        engine = std::make_unique<DeepgramEngine>(route, language, endpoints, callbacks, clock);
    }

    void feed(Speaker speaker, const QByteArray& pcm) { test::run(engine->feed(speaker, pcm)); }

    // Feeds one chunk and waits until the server holds it on socket `socket`.
    void feedAndWait(Speaker speaker, const QByteArray& pcm, int socket)
    {
        feed(speaker, pcm);
        ASSERT_TRUE(test::waitUntil([&] {
            return server.connectionCount() > socket && server.connection(socket).audioFrames.contains(pcm);
        }));
    }

    // Sends a closing speech-final result and waits for it, so that everything sent before it
    // on that socket has been handled.
    void sync(int socket, Speaker speaker)
    {
        const QString marker = QStringLiteral("marker %1").arg(++m_markers);
        server.sendResult(socket, marker, true, true);
        ASSERT_TRUE(test::waitUntil([&] { return !utterances.empty() && utterances.back().text.endsWith(marker); }));
        ASSERT_EQ(utterances.back().speaker, speaker);
        utterances.back().text.chop(marker.size());
        utterances.back().text = utterances.back().text.trimmed();
        if (utterances.back().text.isEmpty())
            utterances.pop_back();
    }

    FakeSpeechServer server;
    ManualClock clock;
    ServiceEndpoints endpoints;
    std::vector<Heard> utterances;
    std::vector<Heard> interims;
    QStringList errors;
    QStringList ended;              // texts whose trouble is over
    std::vector<Error> reported;    // the errors behind `errors`
    std::vector<Error> endedErrors; // the errors behind `ended`
    std::vector<std::pair<Speaker, std::optional<QString>>> links; // every change of a side's link trouble
    std::unique_ptr<DeepgramEngine> engine;

private:
    int m_markers = 0;
};

} // namespace

TEST_F(DeepgramEngineTest, StreamsEachSpeakerOnItsOwnSocket)
{
    make(ProxyRoute::directKey(QStringLiteral("test-key")), QStringLiteral("de"));
    server.expectLanguage(QStringLiteral("de"));

    // Both first chunks are held through their handshakes, which run at the same time.
    auto me = engine->feed(Speaker::Me, chunk(1));
    auto them = engine->feed(Speaker::Them, chunk(2));
    test::run(std::move(me));
    test::run(std::move(them));
    feed(Speaker::Me, chunk(3));
    feed(Speaker::Them, chunk(4));
    feed(Speaker::Me, chunk(5));
    ASSERT_TRUE(test::waitUntil([&] {
        return server.connectionCount() == 2
               && server.connection(0).audioFrames.size() + server.connection(1).audioFrames.size() == 5;
    }));

    EXPECT_TRUE(server.rejections().isEmpty()) << server.rejections().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(server.upgradeRequests(), 2);
    const int meSocket = server.connection(0).audioFrames.first() == chunk(1) ? 0 : 1;
    EXPECT_EQ(server.connection(meSocket).audioFrames, (QList<QByteArray>{chunk(1), chunk(3), chunk(5)}));
    EXPECT_EQ(server.connection(1 - meSocket).audioFrames, (QList<QByteArray>{chunk(2), chunk(4)}));
    for (int socket : {0, 1}) {
        EXPECT_EQ(server.connection(socket).header("Authorization"), QByteArray("Token test-key"));
        EXPECT_FALSE(server.connection(socket).hasHeader("X-App-Token"));
        EXPECT_TRUE(server.connection(socket).texts.isEmpty());
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, RelayRouteSignsTheRequestAndSendsNoKey)
{
    server.expectRelay(kRelayKey);
    // An http base becomes ws, as an https one becomes wss.
    endpoints.relay = RelayConfig{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())), kRelayKey};
    make(ProxyRoute::proxy());

    feedAndWait(Speaker::Them, chunk(7), 0);
    EXPECT_TRUE(server.rejections().isEmpty()) << server.rejections().join(QLatin1Char('\n')).toStdString();
    const auto& request = server.connection(0);
    EXPECT_EQ(request.path, QStringLiteral("/deepgram/listen"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.header("X-Timestamp"), QByteArray::number(clock.wallNow().toSecsSinceEpoch()));
}

TEST_F(DeepgramEngineTest, RequestsThatCannotBeMadeFailAtOnce)
{
    struct Case {
        const char* name;
        ProxyRoute route;
        QUrl directBase;
        RelayConfig relay;
        QString error;
        DeepgramEngine::ErrorCode code;
    };
    const Case cases[] = {
        {"no relay configured", ProxyRoute::proxy(), {}, {}, RelayConfig::notConfiguredMessage(),
         DeepgramEngine::NoRelay},
        {"relay without its key", ProxyRoute::proxy(), {}, RelayConfig{QUrl(QStringLiteral("https://relay.test")), {}},
         RelayConfig::notConfiguredMessage(), DeepgramEngine::NoRelay},
        {"relay base not http", ProxyRoute::proxy(), {},
         RelayConfig{QUrl(QStringLiteral("ftp://relay.test")), kRelayKey},
         QStringLiteral("Failed to build Deepgram proxy URL"), DeepgramEngine::UrlNotFormed},
        {"direct base not http", ProxyRoute::directKey(QStringLiteral("k")), QUrl(QStringLiteral("mailto:x@y")), {},
         QStringLiteral("Failed to build Deepgram URL"), DeepgramEngine::UrlNotFormed},
        // A key that would split its header never goes out.
        {"key with a line break", ProxyRoute::directKey(QStringLiteral("test-key\r\nX-Injected: yes")),
         server.baseUrl(), {},
         QStringLiteral("The Deepgram API key contains a line break or another control character, so it was not "
                        "sent. Paste the key again without it."),
         DeepgramEngine::KeyUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        reported.clear();
        endpoints.relay = c.relay;
        endpoints.deepgram = c.directBase;
        make(c.route);
        feed(Speaker::Me, chunk(1));
        // The side whose stream cannot be opened, and why.
        const Error expected{QStringLiteral("DeepgramEngine"), c.code, QStringLiteral("Deepgram open (ME): ") + c.error};
        EXPECT_EQ(reported, std::vector<Error>{expected});
        feed(Speaker::Them, chunk(1));
        ASSERT_EQ(errors.size(), 2);
        EXPECT_EQ(errors.back(), QStringLiteral("Deepgram open (THEM): ") + c.error);
        errors.removeLast();
        // The failure starts a back-off: the next chunk is dropped without another attempt.
        feed(Speaker::Me, chunk(1));
        clock.advance(1000ms);
        feed(Speaker::Me, chunk(1)); // tried again, failed again, but the report is rate-limited
        EXPECT_EQ(errors.size(), 1);
        clock.advance(15s);
        feed(Speaker::Me, chunk(1));
        EXPECT_EQ(errors.size(), 2);
    }
    EXPECT_EQ(server.upgradeRequests(), 0);
}

TEST_F(DeepgramEngineTest, ReadsResultsAndIgnoresWhatItCannotUse)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);

    server.sendMetadata(0);
    server.sendResult(0, QStringLiteral("  hel  "), false);
    server.sendResult(0, QStringLiteral(" \n "), false); // a blank interim is not passed on
    server.sendText(0, QStringLiteral(R"({"type":"Results","is_final":true})"));                         // no channel
    server.sendText(0, QStringLiteral(R"({"type":"Results","is_final":true,"channel":{"alternatives":[]}})"));
    server.sendText(0, QStringLiteral(R"({"type":"Results","is_final":"yes",)"
                                      R"("channel":{"alternatives":[{"transcript":"not final"}]}})"));
    server.sendText(0, QStringLiteral(R"({"type":"Results","is_final":true,)"
                                      R"("channel":{"alternatives":[{"transcript":7}]}})"));
    server.sendText(0, QStringLiteral(R"(["Results"])"));
    server.sendText(0, QStringLiteral("{not json"));
    server.sendText(0, QStringLiteral(R"({"type":"SpeechStarted"})"));
    server.sendText(0, QStringLiteral(R"({"type":7,"channel":{"alternatives":[{"transcript":"typed wrong"}]}})"));
    server.sendBinary(0, QByteArray("\xC3\x28\xFF", 3)); // not UTF-8: ignored
    server.sendBinary(0, FakeSpeechServer::resultMessage(QStringLiteral("hello"), true, false));
    server.sendResult(0, QStringLiteral("\tthere "), true, false);
    // The service's words reach the screen and the files without its terminal escape sequences.
    server.sendResult(0, QStringLiteral("\x1b]0;owned\x07red\x1b[0m line"), false);
    server.sendResult(0, QStringLiteral("and\u009b" "2J more"), true, false);
    sync(0, Speaker::Me);

    EXPECT_EQ(interims, (std::vector<Heard>{{Speaker::Me, QStringLiteral("hel")},
                                            {Speaker::Me, QStringLiteral("not final")},
                                            {Speaker::Me, QStringLiteral("red line")}}));
    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Me, QStringLiteral("hello there and more")}}));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(server.connection(0).open);
}

TEST_F(DeepgramEngineTest, ServiceErrorsReachTheUserEveryTime)
{
    make();
    feedAndWait(Speaker::Them, chunk(1), 0);
    server.sendError(0, QStringLiteral("Bad sample rate"), QStringLiteral("ignored"));
    server.sendError(0, std::nullopt, QStringLiteral("Too many requests"));
    server.sendError(0, std::nullopt, std::nullopt);
    server.sendText(0, QStringLiteral(R"({"type":"Error","description":5,"message":"as text"})"));
    sync(0, Speaker::Them);
    EXPECT_EQ(errors, (QStringList{QStringLiteral("Deepgram: Bad sample rate"),
                                   QStringLiteral("Deepgram: Too many requests"),
                                   QStringLiteral("Deepgram: unknown Deepgram error"),
                                   QStringLiteral("Deepgram: as text")}));
    // The socket stays as it was.
    feed(Speaker::Them, chunk(2));
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(0).audioFrames.size() == 2; }));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(DeepgramEngineTest, KeepsIdleSocketsAliveUntilTheyAreReplaced)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    clock.advance(8000ms);
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(0).texts.size() == 1; }));
    clock.advance(8000ms);
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(0).texts.size() == 2; }));
    EXPECT_EQ(server.connection(0).texts,
              (QStringList{QStringLiteral(R"({"type":"KeepAlive"})"), QStringLiteral(R"({"type":"KeepAlive"})")}));

    // A replaced socket's keep-alive stops; the new one keeps its own time.
    server.dropConnection(0);
    ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }));
    clock.advance(1000ms);
    feedAndWait(Speaker::Me, chunk(2), 1);
    clock.advance(8000ms);
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(1).keepAlives == 1; }));
    EXPECT_EQ(server.connection(0).keepAlives, 2);
}

TEST_F(DeepgramEngineTest, ReconnectsAfterTheServiceDropsTheSocket)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    feedAndWait(Speaker::Them, chunk(2), 1);
    server.sendResult(0, QStringLiteral("Hello"), true, false);
    server.sendResult(0, QStringLiteral("wor"), false);
    ASSERT_TRUE(test::waitUntil([&] { return !interims.empty(); }));

    server.dropConnection(0);
    ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME disconnected — reconnecting…")});

    // In back-off: dropped, not queued. The other speaker is not held back.
    feed(Speaker::Me, chunk(3));
    feedAndWait(Speaker::Them, chunk(4), 1);
    clock.advance(999ms);
    feed(Speaker::Me, chunk(5));
    EXPECT_EQ(server.upgradeRequests(), 2);
    clock.advance(1ms);
    feedAndWait(Speaker::Me, chunk(6), 2);
    EXPECT_EQ(server.connection(2).audioFrames, QList<QByteArray>{chunk(6)});
    EXPECT_TRUE(utterances.empty());

    // Text from before and after the reconnection joins into one utterance.
    server.sendResult(2, QStringLiteral("world."), true, false);
    sync(2, Speaker::Me);
    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Me, QStringLiteral("Hello world.")}}));
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(DeepgramEngineTest, BacksOffExponentiallyWhileTheKeyIsRefused)
{
    server.setRefuseUpgrades(true);
    make();
    const int delaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    int attempts = 0;
    feed(Speaker::Me, chunk(1));
    EXPECT_EQ(server.upgradeRequests(), ++attempts);
    for (const int delayMs : delaysMs) {
        SCOPED_TRACE(delayMs);
        clock.advance(Milliseconds(delayMs - 1));
        feed(Speaker::Me, chunk(1));
        EXPECT_EQ(server.upgradeRequests(), attempts);
        clock.advance(1ms);
        feed(Speaker::Me, chunk(1));
        ASSERT_EQ(server.upgradeRequests(), ++attempts);
    }
    // Reported as a refused key, so the user can act, at most once per 15 seconds: the failures came
    // at 0, 1, 3, 7, 15, 31, 61, 91 and 121 s, and the one exactly 15 s after a report passes.
    const QString refused =
        QStringLiteral("Deepgram refused your API key (HTTP 401) — check the Deepgram key in Settings.");
    EXPECT_EQ(errors, QStringList(6, refused));
    EXPECT_TRUE(ended.isEmpty());

    // A socket that delivers anything resets the back-off, and the refusal is over: the next failure
    // waits one second.
    server.setRefuseUpgrades(false);
    clock.advance(30s);
    feedAndWait(Speaker::Me, chunk(2), 0);
    server.sendMetadata(0);
    sync(0, Speaker::Me);
    EXPECT_EQ(ended, QStringList{refused});
    server.dropConnection(0);
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() == 7; }));
    EXPECT_EQ(errors.back(), QStringLiteral("Deepgram ME disconnected — reconnecting…"));
    clock.advance(999ms);
    feed(Speaker::Me, chunk(3));
    EXPECT_EQ(server.upgradeRequests(), attempts + 1);
    clock.advance(1ms);
    feedAndWait(Speaker::Me, chunk(4), 1);

    // Finishing ends the retries, so "reconnecting" is no longer true.
    test::run(engine->finish());
    EXPECT_EQ(ended, (QStringList{refused, QStringLiteral("Deepgram ME disconnected — reconnecting…")}));
}

TEST_F(DeepgramEngineTest, ARefusedRelaySignatureIsNamedAndOutlivesTheSession)
{
    endpoints.relay = RelayConfig{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())), kRelayKey};
    server.setRefuseUpgrades(true);
    make(ProxyRoute::proxy());
    feed(Speaker::Them, chunk(1));
    ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("The relay refused this app's request signature (HTTP 401), so "
                                                 "Deepgram can't transcribe — add your own Deepgram key in Settings.")});
    test::run(engine->finish());
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(DeepgramEngineTest, RateLimitsConnectionReportsPerSpeaker)
{
    struct Case {
        Milliseconds sinceLastReport;
        bool passes;
    };
    for (const Case& c : {Case{14999ms, false}, Case{15000ms, true}}) {
        SCOPED_TRACE(c.sinceLastReport.count());
        FakeSpeechServer fresh;
        endpoints.deepgram = fresh.baseUrl();
        errors.clear();
        make();
        const auto open = [&](Speaker speaker, int socket) {
            feed(speaker, chunk(1));
            ASSERT_TRUE(test::waitUntil([&] { return fresh.connectionCount() > socket; }));
        };
        const auto drop = [&](Speaker speaker, int socket) {
            fresh.dropConnection(socket);
            ASSERT_TRUE(test::waitUntil([&] { return !engine->hasSocket(speaker); }));
        };

        const SteadyTime firstReport = clock.steadyNow();
        open(Speaker::Me, 0);
        drop(Speaker::Me, 0);
        EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME disconnected — reconnecting…")});

        clock.advance(1000ms);
        open(Speaker::Me, 1);
        open(Speaker::Them, 2);
        drop(Speaker::Them, 2); // the other speaker's report is not held back
        EXPECT_EQ(errors.size(), 2);

        clock.advance(c.sinceLastReport - std::chrono::duration_cast<Milliseconds>(clock.steadyNow() - firstReport));
        drop(Speaker::Me, 1);
        EXPECT_EQ(errors.size(), c.passes ? 3 : 2);
        engine.reset();
    }
}

TEST_F(DeepgramEngineTest, FinishCollectsTheLastResultsThenDeliversEverything)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    feedAndWait(Speaker::Them, chunk(2), 1);
    const int meSocket = 0;
    const int themSocket = 1;
    server.sendResult(meSocket, QStringLiteral("I think"), true, false);
    server.sendResult(themSocket, QStringLiteral("We could"), true, false);
    server.sendResult(themSocket, QStringLiteral("then"), false);
    ASSERT_TRUE(test::waitUntil([&] { return !interims.empty(); }));
    // The service answers CloseStream with its last words, then closes.
    server.setCloseStreamHandler([&](int socket) {
        if (socket == meSocket)
            server.sendResult(socket, QStringLiteral("we should."), true, false);
        else
            server.sendResult(socket, QStringLiteral("start on Monday."), true, true);
    });

    test::run(engine->finish());
    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Them, QStringLiteral("We could start on Monday.")},
                                              {Speaker::Me, QStringLiteral("I think we should.")}}));
    for (int socket : {meSocket, themSocket}) {
        EXPECT_EQ(server.connection(socket).texts, QStringList{QStringLiteral(R"({"type":"CloseStream"})")});
    }
    EXPECT_TRUE(errors.isEmpty()); // the service closing after CloseStream is no trouble

    // After finish nothing is sent and nothing opens.
    feed(Speaker::Me, chunk(3));
    feed(Speaker::Them, chunk(4));
    clock.advance(60s);
    EXPECT_EQ(server.upgradeRequests(), 2);
    EXPECT_EQ(server.connection(meSocket).audioFrames.size(), 1);
    EXPECT_EQ(server.connection(themSocket).audioFrames.size(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(DeepgramEngineTest, FinishGivesUpOnAServiceThatNeverCloses)
{
    server.setCloseAfterCloseStream(false);
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    feedAndWait(Speaker::Them, chunk(2), 1);
    server.sendResult(0, QStringLiteral("pending words"), true, false);
    // Handled once the interim sent after it on the same socket is.
    server.sendResult(0, QStringLiteral("after"), false);
    ASSERT_TRUE(test::waitUntil([&] { return interims.size() == 1; }));

    auto finishing = engine->finish();
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.connection(0).closeStreams == 1 && server.connection(1).closeStreams == 1; }));
    // Results that come during the wait still count.
    server.sendResult(1, QStringLiteral("Late, but heard."), true, true);
    ASSERT_TRUE(test::waitUntil([&] { return utterances.size() == 1; }));
    clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finishing.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return finishing.isReady(); }));
    test::run(std::move(finishing));

    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Them, QStringLiteral("Late, but heard.")},
                                              {Speaker::Me, QStringLiteral("pending words")}}));
    // The client closes normally once it stops waiting.
    ASSERT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }));
    for (int socket : {0, 1}) {
        EXPECT_EQ(server.connection(socket).clientCloseCode, std::optional<int>(1000));
        EXPECT_TRUE(server.connection(socket).clientCloseReason.isEmpty());
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, HandshakeThatNeverEndsTimesOut)
{
    server.setStallHandshakes(true);
    make();
    auto feeding = engine->feed(Speaker::Me, chunk(1));
    ASSERT_TRUE(test::waitUntil([&] { return server.upgradeRequests() == 1; }));
    clock.advance(59999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(feeding.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return feeding.isReady(); }));
    test::run(std::move(feeding));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME disconnected — reconnecting…")});
    EXPECT_FALSE(engine->hasSocket(Speaker::Me));
}

TEST_F(DeepgramEngineTest, FinishDuringAHandshakeReleasesTheHeldChunk)
{
    server.setStallHandshakes(true);
    make();
    auto feeding = engine->feed(Speaker::Them, chunk(1));
    ASSERT_TRUE(test::waitUntil([&] { return server.upgradeRequests() == 1; }));
    test::run(engine->finish());
    ASSERT_TRUE(test::waitUntil([&] { return feeding.isReady(); }));
    test::run(std::move(feeding));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, SurvivesAServiceThatMisbehaves)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    // Qt refuses a text frame that is not UTF-8 and drops the connection: one more failure.
    server.sendInvalidUtf8Text(0);
    ASSERT_TRUE(test::waitUntil([&] { return !engine->hasSocket(Speaker::Me); }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME disconnected — reconnecting…")});

    clock.advance(1000ms);
    feedAndWait(Speaker::Me, chunk(2), 1);
    server.closeConnection(1, 1011); // a clean close from the service is a failure too
    ASSERT_TRUE(test::waitUntil([&] { return !engine->hasSocket(Speaker::Me); }));

    clock.advance(2000ms);
    feedAndWait(Speaker::Me, chunk(3), 2);
    server.sendResult(2, QStringLiteral("still here"), true, true);
    ASSERT_TRUE(test::waitUntil([&] { return !utterances.empty(); }));
    EXPECT_EQ(utterances.back().text, QStringLiteral("still here"));
}

TEST_F(DeepgramEngineTest, AStalledNetworkHoldsTheFeedsBackThenCountsAsGone)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    server.stopReading(0);
    // The peer still talks: its results say nothing about whether it takes what it is sent.
    QTimer talking;
    QObject::connect(&talking, &QTimer::timeout, [&] { server.sendResult(0, QString(), false); });
    talking.start(20);

    // A second of audio per chunk: the network's buffers fill first, then the socket's, which the
    // engine keeps under its bound by holding the feed.
    const QByteArray second(32000, '\x01');
    const qint64 bound = DeepgramEngine::kMaxQueuedBytes + second.size() + 14; // one frame over at most
    std::optional<QCoro::Task<>> held;
    for (int i = 0; i < 2000 && !held; ++i) {
        auto feeding = engine->feed(Speaker::Me, second);
        if (test::waitUntil([&] { return feeding.isReady(); }, 2s))
            test::run(std::move(feeding));
        else
            held.emplace(std::move(feeding));
        ASSERT_LE(engine->queuedBytes(Speaker::Me), bound);
    }
    ASSERT_TRUE(held) << "64 MB went out to a service that reads nothing";
    EXPECT_GT(engine->queuedBytes(Speaker::Me), DeepgramEngine::kMaxQueuedBytes);
    EXPECT_TRUE(engine->isWaitingForNetwork(Speaker::Me));
    EXPECT_FALSE(engine->isWaitingForNetwork(Speaker::Them));
    // The kernel holds no more than the same couple of seconds (Linux reports twice what was set, its
    // own bookkeeping included); left alone it grows to megabytes of stale audio on a stalled network.
    EXPECT_GT(engine->sendBufferBytes(Speaker::Me), 0);
    EXPECT_LE(engine->sendBufferBytes(Speaker::Me), 2 * DeepgramEngine::kMaxQueuedBytes);
    EXPECT_TRUE(errors.isEmpty());

    // Twenty seconds in which none of the queued bytes go out: the socket is given up, the held feed
    // lets go, and the next chunk after the back-off reconnects.
    clock.advance(19999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(held->isReady());
    EXPECT_TRUE(engine->hasSocket(Speaker::Me));
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return held->isReady(); }));
    test::run(std::move(*held));
    talking.stop();
    EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME: the network is stalled — reconnecting…")});
    EXPECT_FALSE(engine->hasSocket(Speaker::Me));

    // The socket was closed properly: once the network recovers, the peer gets what was queued and then
    // a normal close.
    server.resumeReading(0);
    ASSERT_TRUE(test::waitUntil([&] { return !server.connection(0).open; }));
    EXPECT_EQ(server.connection(0).clientCloseCode, std::optional<int>(1000));

    clock.advance(1000ms);
    feedAndWait(Speaker::Me, chunk(2), 1);
    EXPECT_TRUE(server.rejections().isEmpty());
    // Open again, which a stalled network allows too: the trouble is over once the service answers
    // with words; an empty result, which a service that reads nothing still sends, is no answer.
    EXPECT_TRUE(ended.isEmpty());
    server.sendResult(1, QString(), false);
    server.sendMetadata(1);
    server.sendResult(1, QStringLiteral("   "), true);
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(ended.isEmpty());
    sync(1, Speaker::Me);
    ASSERT_TRUE(test::waitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringList{QStringLiteral("Deepgram ME: the network is stalled — reconnecting…")});
}

TEST_F(DeepgramEngineTest, ASilentServiceKeepsItsStreamAndLosesNoLaterLine)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    // Forty seconds in which audio flows and the service answers nothing at all.
    for (int i = 0; i < 40; ++i) {
        clock.advance(1s);
        feed(Speaker::Me, chunk(qint16(100 + i)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(0).audioFrames.size() == 41; }));
    clock.advance(60s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine->hasSocket(Speaker::Me));
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(errors.isEmpty());
    // The speaker talks again: the line comes back on the same stream.
    feed(Speaker::Me, chunk(2));
    server.sendResult(0, QStringLiteral("Still here after the pause."), true, true);
    ASSERT_TRUE(test::waitUntil([&] { return !utterances.empty(); }));
    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Me, QStringLiteral("Still here after the pause.")}}));
    EXPECT_EQ(server.upgradeRequests(), 1);
}

TEST_F(DeepgramEngineTest, AStopEndsWithinItsBoundWhileThePeerTalksButReadsNothing)
{
    make();
    feedAndWait(Speaker::Me, chunk(1), 0);
    server.sendResult(0, QStringLiteral("Before the stall."), true, false);
    ASSERT_TRUE(test::waitUntil([&] { return server.connection(0).open; }));
    server.stopReading(0);
    QTimer talking;
    QObject::connect(&talking, &QTimer::timeout, [&] { server.sendResult(0, QString(), false); });
    talking.start(20);
    const QByteArray second(32000, '\x02');
    std::optional<QCoro::Task<>> held;
    for (int i = 0; i < 2000 && !held; ++i) {
        auto feeding = engine->feed(Speaker::Me, second);
        if (test::waitUntil([&] { return feeding.isReady(); }, 2s))
            test::run(std::move(feeding));
        else
            held.emplace(std::move(feeding));
    }
    ASSERT_TRUE(held);

    // The stop begins: the held feed lets go at once, and later feeds do not wait either.
    engine->beginFinish();
    ASSERT_TRUE(test::waitUntil([&] { return held->isReady(); }));
    test::run(std::move(*held));
    test::run(engine->feed(Speaker::Me, second));
    // The finish asks for the last results, which never come back through a peer that does not read:
    // its bound ends it, and what was heard is delivered.
    auto finishing = engine->finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(finishing.isReady());
    clock.advance(DeepgramEngine::kFinishWait);
    ASSERT_TRUE(test::waitUntil([&] { return finishing.isReady(); }));
    test::run(std::move(finishing));
    talking.stop();
    EXPECT_EQ(utterances, (std::vector<Heard>{{Speaker::Me, QStringLiteral("Before the stall.")}}));
    EXPECT_FALSE(engine->hasSocket(Speaker::Me));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, ASidesFirstStreamIsNoTroubleWhileItProvesItself)
{
    make();
    // The service takes the audio and says nothing for a while, as in a call that has not begun.
    feedAndWait(Speaker::Me, chunk(1), 0);
    feedAndWait(Speaker::Them, chunk(2), 1);
    for (int i = 0; i < 20; ++i) {
        clock.advance(1s);
        feedAndWait(Speaker::Me, chunk(qint16(100 + i)), 0);
        feedAndWait(Speaker::Them, chunk(qint16(200 + i)), 1);
    }
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, TheLinkStatusFollowsRefusalsAndReconnections)
{
    server.setRefuseUpgrades(true);
    make();
    feed(Speaker::Them, chunk(1));
    ASSERT_TRUE(test::waitUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links.back(), std::make_pair(Speaker::Them, std::optional<QString>(QStringLiteral("Deepgram refused the API key"))));
    clock.advance(1000ms);
    feed(Speaker::Them, chunk(1));
    ASSERT_TRUE(test::waitUntil([&] { return server.upgradeRequests() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(links.size(), 1u); // told once, not at every attempt

    server.setRefuseUpgrades(false);
    clock.advance(2000ms);
    feedAndWait(Speaker::Them, chunk(2), 0);
    // Open, but the side is reconnecting until the stream shows it carries audio: a service that says
    // nothing has taken audio for the probation.
    EXPECT_EQ(links.back(), std::make_pair(Speaker::Them, std::optional<QString>(QStringLiteral("reconnecting to Deepgram"))));
    clock.advance(DeepgramEngine::kCarryProbation - 1ms);
    EXPECT_EQ(links.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(links.back(), std::make_pair(Speaker::Them, std::optional<QString>()));
    server.dropConnection(0);
    ASSERT_TRUE(test::waitUntil([&] { return links.size() == 4; }));
    EXPECT_EQ(links.back(), std::make_pair(Speaker::Them, std::optional<QString>(QStringLiteral("reconnecting to Deepgram"))));
    // The refusal ended when the stream proved itself; the drop's report, which speaks of reconnecting,
    // ends with the session.
    EXPECT_EQ(ended, QStringList{QStringLiteral(
                         "Deepgram refused your API key (HTTP 401) — check the Deepgram key in Settings.")});
    test::run(engine->finish());
    EXPECT_EQ(ended.size(), 2);
    EXPECT_EQ(ended.back(), QStringLiteral("Deepgram THEM disconnected — reconnecting…"));
    // Each end names the error it ends by its domain and code: this side's stream trouble.
    EXPECT_EQ(endedErrors, reported);
    for (const Error& error : endedErrors)
        EXPECT_EQ(error.code, DeepgramEngine::ThemStreamFailed);
}

TEST_F(DeepgramEngineTest, AKeyThatCannotBeSentIsNotForgottenAtTheEnd)
{
    make(ProxyRoute::directKey(QStringLiteral("test-key\x1b[31m")));
    feed(Speaker::Me, chunk(1));
    const QString problem = QStringLiteral(
        "Deepgram open (ME): The Deepgram API key contains a line break or another control character, so it was "
        "not sent. Paste the key again without it.");
    EXPECT_EQ(errors, QStringList{problem});
    test::run(engine->finish());
    EXPECT_TRUE(ended.isEmpty()); // still true after the session: the session must not end as if all was well
    EXPECT_EQ(server.upgradeRequests(), 0);
}

TEST_F(DeepgramEngineTest, DestroyingTheEngineEndsWhatWaitsInIt)
{
    // Feeds held by handshakes that never end.
    server.setStallHandshakes(true);
    make();
    auto me = engine->feed(Speaker::Me, chunk(1));
    auto them = engine->feed(Speaker::Them, chunk(2));
    ASSERT_TRUE(test::waitUntil([&] { return server.upgradeRequests() == 2; }));
    engine.reset();
    ASSERT_TRUE(test::waitUntil([&] { return me.isReady() && them.isReady(); }));
    test::run(std::move(me));
    test::run(std::move(them));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A finish waiting for a service that never closes.
    FakeSpeechServer lingering;
    lingering.setCloseAfterCloseStream(false);
    endpoints.deepgram = lingering.baseUrl();
    make();
    feed(Speaker::Me, chunk(3));
    ASSERT_TRUE(test::waitUntil([&] { return lingering.connectionCount() == 1; }));
    auto finishing = engine->finish();
    ASSERT_TRUE(test::waitUntil([&] { return lingering.connection(0).closeStreams == 1; }));
    engine.reset();
    ASSERT_TRUE(test::waitUntil([&] { return finishing.isReady(); }));
    test::run(std::move(finishing));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(DeepgramEngineTest, AnEndlessMessageFromTheServiceIsCutOffNamedAndTheStreamReopened)
{
    for (const auto shape : {FakeSpeechServer::EndlessMessage::OneFrame, FakeSpeechServer::EndlessMessage::Fragments}) {
        SCOPED_TRACE(int(shape));
        FakeSpeechServer service;
        endpoints.deepgram = service.baseUrl();
        errors.clear();
        make();
        feed(Speaker::Me, chunk(1));
        ASSERT_TRUE(test::waitUntil([&] { return service.connectionCount() == 1; }));
        service.sendEndlessMessage(0, shape);
        ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors, QStringList{QStringLiteral("Deepgram ME sent a message larger than 1 MB — reconnecting…")});
        EXPECT_FALSE(engine->hasSocket(Speaker::Me));
        ASSERT_TRUE(test::waitUntil([&] { return !service.connection(0).open; }));
        // Cut off near the bound, not after gigabytes.
        EXPECT_LT(service.endlessBytesSent(0), qint64(8) << 20);

        // Like any failed stream: a new one after the back-off, and the other speaker untouched.
        clock.advance(1s);
        feed(Speaker::Me, chunk(2));
        ASSERT_TRUE(test::waitUntil([&] {
            return service.connectionCount() == 2 && service.connection(1).audioFrames.contains(chunk(2));
        }));
        EXPECT_EQ(service.rejections(), QStringList());
        engine.reset();
    }
}

TEST_F(DeepgramEngineTest, APingFloodFromAServiceThatReadsNothingIsBoundedAndGivenUp)
{
    make();
    const qint64 bound = DeepgramEngine::kMaxUnsentBytes + 3 * DeepgramEngine::kReadChunkBytes;
    // Each stream the service floods is given up once its unsent pongs pass the bound, and the stream
    // opened after the back-off fares the same; the stall rule's clock never moves meanwhile.
    for (int socket : {0, 1}) {
        SCOPED_TRACE(socket);
        feedAndWait(Speaker::Me, chunk(qint16(socket + 1)), socket);
        server.floodPings(socket);
        // A feed meanwhile waits for room, and is let go with the stream.
        auto feeding = engine->feed(Speaker::Me, chunk(7));
        qint64 most = 0;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                most = std::max(most, engine->queuedBytes(Speaker::Me));
                return !engine->hasSocket(Speaker::Me);
            },
            60s))
            << "still open after " << server.pingBytesSent(socket) << " bytes of pings";
        // Given up by the bound: the clock that the stall rule runs on has not moved.
        EXPECT_LE(most, bound);
        EXPECT_GT(server.pingBytesSent(socket), bound);
        ASSERT_TRUE(test::waitUntil([&] { return feeding.isReady(); }));
        test::run(std::move(feeding));
        clock.advance(DeepgramEngine::kMaxBackoff);
    }
    EXPECT_EQ(errors, QStringList(2, QStringLiteral("Deepgram ME: the network is stalled — reconnecting…")));
    EXPECT_TRUE(server.rejections().isEmpty());
}
