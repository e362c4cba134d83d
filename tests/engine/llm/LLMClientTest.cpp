/*
 * Checks LLMClient against a local test server for both providers, over the direct-key route and
 * the relay route. The fixture points every endpoint at that one server and builds clients with a
 * chosen route, timeouts and clock. test::run drives each completion coroutine to its end. Each
 * test queues canned replies on the server before asking. It then checks the Result's text or its
 * Error (domain, code, description), what the server recorded of each request, and any protocol
 * problems the server noticed. ManualClock controls relay timestamps and the whole-exchange
 * deadline, and one test swaps Qt's message handler to scan the log.
 */
#include "engine/llm/LLMClient.h"

#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/CategoryLog.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TranslatedQtWords.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <mutex>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakeLanguageModelServer;
using Reply = Server::Reply;

namespace {

class LLMClientTest : public ::testing::Test {
protected:
    // OpenRouter, Anthropic and the relay all resolve to the same server, so whichever peer a
    // client picks, the server sees the request. The relay uses the server's signing key, so the
    // server can check each signature.
    ServiceEndpoints endpoints() const
    {
        ServiceEndpoints e;
        e.openRouter = server.url();
        e.anthropic = server.url();
        e.relay = RelayConfig{server.url(), Server::relaySigningKey()};
        return e;
    }

    static ProxyRoute directRoute(LLMProvider provider)
    {
        // Any provider other than Anthropic gets the OpenRouter key, which is the one the server
        // expects on that path.
        return ProxyRoute::directKey(QString::fromLatin1(provider == LLMProvider::Anthropic ? Server::kAnthropicKey
                                                                                            : Server::kOpenRouterKey));
    }

    // Without a route, the client uses the provider's direct key. Default Timeouts and the system
    // clock apply unless a test passes its own. The model name is fixed so tests can find it in
    // the request body.
    std::unique_ptr<LLMClient> client(LLMProvider provider, std::optional<ProxyRoute> route = std::nullopt,
                                      LLMClient::Timeouts timeouts = LLMClient::Timeouts(),
                                      Clock& clock = Clock::system()) const
    {
        return std::make_unique<LLMClient>(provider, route.value_or(directRoute(provider)),
                                           QStringLiteral("anthropic/claude-haiku-4.5"), endpoints(), timeouts, clock);
    }

    static Result<QString> ask(LLMClient& llm)
    {
        // Fixed prompts and a limit of 700 tokens. test::run blocks until the task has produced
        // its Result.
        return test::run(llm.complete(QStringLiteral("system prompt"), QStringLiteral("ME: hello"), 700));
    }

    // A member, so each test starts with an empty reply queue and an empty request record.
    Server server;
};

// Builds the text for assertion messages. For example, a failed 429 becomes "LLMClient 429:
// OpenRouter 429: ".
std::string describe(const Result<QString>& result)
{
    if (result.ok())
        return "ok: " + result.value().toStdString();
    return (result.error().domain + QStringLiteral(" %1: ").arg(result.error().code) + result.error().description)
        .toStdString();
}

} // namespace

TEST_F(LLMClientTest, BothProvidersOverBothRoutesReachTheRightPeerWithTheRightHeadersAndBody)
{
    struct Case {
        LLMProvider provider;
        bool relayed;
        const char* path;
    };
    // The four cases cover provider times route, and each names the path the server must see.
    const Case cases[] = {
        {LLMProvider::OpenRouter, false, "/api/v1/chat/completions"},
        {LLMProvider::OpenRouter, true, "/llm/openrouter"},
        {LLMProvider::Anthropic, false, "/v1/messages"},
        {LLMProvider::Anthropic, true, "/llm/anthropic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Clearing here makes the size check below count only this case's request.
        server.clearRequests();
        // Leading and trailing blank lines belong to the reply and are kept.
        server.enqueue(Reply::completion(QStringLiteral("\n\nAsk about the budget.\n")));
        // ProxyRoute::proxy() sends through the relay, and directRoute sends with the provider's
        // key.
        auto llm = client(c.provider, c.relayed ? ProxyRoute::proxy() : directRoute(c.provider));
        const Result<QString> result =
            test::run(llm->complete(QStringLiteral("be brief"), QStringLiteral("THEM: we need it by May"), 700));

        ASSERT_TRUE(result.ok()) << describe(result);
        EXPECT_EQ(*result, QStringLiteral("\n\nAsk about the budget.\n"));
        EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join(u'\n').toStdString();
        ASSERT_EQ(server.requests().size(), 1);
        const Server::Request request = server.requests().first();
        EXPECT_EQ(request.path, QByteArray(c.path));
        EXPECT_EQ(request.relayed, c.relayed);
        EXPECT_EQ(request.model(), QStringLiteral("anthropic/claude-haiku-4.5"));
        EXPECT_EQ(request.system(), QStringLiteral("be brief"));
        EXPECT_EQ(request.user(), QStringLiteral("THEM: we need it by May"));
        EXPECT_EQ(request.maxTokens(), 700);
        // The body must be compact JSON: it opens with {" and has no line breaks at all.
        EXPECT_TRUE(request.body.startsWith("{\"")) << "compact JSON expected";
        EXPECT_FALSE(request.body.contains('\n'));
    }
}

TEST_F(LLMClientTest, KeyIsSentExactlyAsStoredAndRelayRequestsAreSignedAfresh)
{
    // The key is not trimmed (HTTP peers drop the blanks around a header value, so look at the request).
    auto blanks = client(LLMProvider::Anthropic, ProxyRoute::directKey(QStringLiteral("  key  ")));
    // The built request is read directly, because the server side would already have stripped the
    // spaces from the header value.
    const auto prepared = blanks->buildRequest(QStringLiteral("s"), QStringLiteral("u"), 10, false);
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(prepared->request.rawHeader("x-api-key"), QByteArray("  key  "));

    // The manual clock starts at the real current time, and only advance moves it.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    auto relayed = client(LLMProvider::OpenRouter, ProxyRoute::proxy(), {}, clock);
    ASSERT_TRUE(ask(*relayed).ok());
    clock.advance(2s);
    ASSERT_TRUE(ask(*relayed).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // A 2 s advance shows as a difference of exactly 2 between the two X-Timestamp values. The
    // token must also differ, so each request is signed again rather than reusing the earlier
    // signature.
    EXPECT_EQ(requests[1].header("X-Timestamp").toLongLong() - requests[0].header("X-Timestamp").toLongLong(), 2);
    EXPECT_NE(requests[0].header("X-App-Token"), requests[1].header("X-App-Token"));
    EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join(u'\n').toStdString();
}

TEST_F(LLMClientTest, BadRepliesGiveTheirOwnClearErrors)
{
    // The cut rules below count such a character as one, so the expected lengths are in whole
    // characters, not UTF-16 units.
    const QString thumbs = QStringLiteral("👍🏽"); // one character, four UTF-16 units, eight bytes
    struct Case {
        const char* name;
        LLMProvider provider;
        Reply reply;
        QString domain;
        int code;
        QString description; // empty: only checked to be non-empty
    };
    const Case cases[] = {
        {"empty choices", LLMProvider::OpenRouter, Reply::raw(R"({"choices":[]})"), "LLMClient", 0,
         "Could not parse OpenRouter response"},
        {"only an error object", LLMProvider::OpenRouter, Reply::raw(R"({"error":{"message":"overloaded"}})"),
         "LLMClient", 0, "Could not parse OpenRouter response"},
        {"content not a string", LLMProvider::OpenRouter,
         Reply::raw(R"({"choices":[{"message":{"content":null}}]})"), "LLMClient", 0,
         "Could not parse OpenRouter response"},
        {"first block not text", LLMProvider::Anthropic,
         Reply::raw(R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"late"}]})"), "LLMClient", 0,
         "Could not parse Anthropic response"},
        {"429 without body", LLMProvider::OpenRouter, Reply::error(429, ""), "LLMClient", 429, "OpenRouter 429: "},
        {"401 with body", LLMProvider::Anthropic, Reply::error(401, R"({"error":"invalid x-api-key"})"), "LLMClient",
         401, R"(Anthropic 401: {"error":"invalid x-api-key"})"},
        {"long error body cut at 400 characters", LLMProvider::OpenRouter,
         Reply::error(503, thumbs.repeated(450).toUtf8()), "LLMClient", 503,
         QStringLiteral("OpenRouter 503: ") + thumbs.repeated(400)},
        {"undecodable error body", LLMProvider::OpenRouter, Reply::error(502, "\xff\xfe oops"), "LLMClient", 502,
         "OpenRouter 502: "},
        // The server's words are shown and logged: its terminal escape sequences are not.
        {"error body with control characters", LLMProvider::OpenRouter,
         Reply::error(500, "\x1b[31mdown\x1b[0m\r\nretry\x07"), "LLMClient", 500, "OpenRouter 500: down  retry"},
        {"top level array", LLMProvider::OpenRouter, Reply::raw(R"([{"choices":[]}])"), "LLMClient", 0,
         "Invalid JSON"},
        // A body that is not JSON is described by its start, never by the JSON reader's words.
        {"not JSON", LLMProvider::OpenRouter, Reply::raw("<html>Bad\r\n  gateway</html>\n"), "LLMClient", 0,
         R"(The model's reply could not be read: "<html>Bad gateway</html>")"},
        {"truncated JSON", LLMProvider::Anthropic, Reply::raw(R"({"content":[{"type":"text","te)"), "LLMClient", 0,
         R"(The model's reply could not be read: "{"content":[{"type":"text","te")"},
        {"long text cut at 80 characters", LLMProvider::OpenRouter, Reply::raw(thumbs.repeated(100).toUtf8()),
         "LLMClient", 0, QStringLiteral("The model's reply could not be read: \"%1…\"").arg(thumbs.repeated(80))},
        {"exactly 80 characters", LLMProvider::OpenRouter, Reply::raw(QByteArray(80, 'x')), "LLMClient", 0,
         QStringLiteral("The model's reply could not be read: \"%1\"").arg(QString(80, u'x'))},
        {"empty body", LLMProvider::Anthropic, Reply::raw(""), "LLMClient", 0,
         "The model's reply could not be read: it was empty."},
        // A body longer than what is read at a time must not leave the reply hanging until the transfer
        // time-out.
        {"compressed body that cannot be expanded", LLMProvider::OpenRouter, [] {
             // 6 MiB of 0x07 bytes labelled deflate cannot be inflated, and the body is too long
             // to arrive in one read.
             Reply broken = Reply::raw(QByteArray(6 * 1024 * 1024, '\x07'));
             broken.contentEncoding = "deflate";
             return broken;
         }(),
         "QNetworkReply", QNetworkReply::UnknownContentError,
         "OpenRouter's reply was compressed and could not be expanded; it may be damaged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto llm = client(c.provider);
        const Result<QString> result = ask(*llm);
        ASSERT_FALSE(result.ok()) << describe(result);
        EXPECT_EQ(result.error().domain, c.domain);
        // A negative code in a case would skip the code check, and only the domain and description
        // would be compared.
        if (c.code >= 0) {
            EXPECT_EQ(result.error().code, c.code);
        }
        if (c.description.isEmpty()) {
            EXPECT_FALSE(result.error().description.isEmpty());
        } else {
            EXPECT_EQ(result.error().description, c.description);
        }
    }
    // Checked once, after all cases, so any protocol problem from any case fails the test.
    EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join(u'\n').toStdString();
}

// Under a user's Qt translation, Qt's words for a body it could not expand are not English: the reply is
// still known for what it is, by the error's code.
TEST_F(LLMClientTest, ACompressedBodyThatCannotBeExpandedIsKnownWhateverLanguageQtSpeaks)
{
    // While this object lives, Qt's own messages come out in German, which the log check at the
    // end relies on.
    const test::TranslatedQtWords german;
    test::CategoryLog log("com.dunmorra.Ostrevane.LLMClient");
    // 64 bytes fail within one read, and 6 MiB fail across several reads. Both must map to the
    // same English error.
    for (const qsizetype size : {qsizetype(64), qsizetype(6 * 1024 * 1024)}) { // in one read, and over several
        SCOPED_TRACE(size);
        Reply broken = Reply::raw(QByteArray(size, '\x07'));
        broken.contentEncoding = "deflate";
        server.enqueue(broken);
        auto llm = client(LLMProvider::OpenRouter);
        const Result<QString> result = ask(*llm);
        ASSERT_FALSE(result.ok()) << describe(result);
        EXPECT_EQ(result.error(),
                  (Error{QStringLiteral("QNetworkReply"), QNetworkReply::UnknownContentError,
                         QStringLiteral("OpenRouter's reply was compressed and could not be expanded; it may be "
                                        "damaged.")}));
    }
    // Qt did say it in German: the log quotes its words.
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("Entpacken fehlgeschlagen")))
        << log.lines().join(u'\n').toStdString();
}

TEST_F(LLMClientTest, RepliesOverFourMegabytesAreNotRead)
{
    // In the messages below this bound is called 4 MB.
    constexpr qint64 limit = LLMClient::kMaxReplyBytes;
    const QByteArray completionHead = R"({"choices":[{"index":0,"message":{"role":"assistant","content":")";
    const QByteArray completionTail = R"("}}]})";
    // The client's own failure: code 0, as every failure of the client that is not an HTTP status.
    const Error tooLarge{QStringLiteral("LLMClient"), 0,
                         QStringLiteral("OpenRouter's reply was larger than 4 MB, so it was not read.")};
    struct Case {
        const char* name;
        Reply reply;
    };
    // Each ends once the bound is passed, not when the sender stops or the whole-exchange deadline ends it.
    const Case cases[] = {
        {"announced", Reply::streamed(completionHead, 100 * limit, completionTail)},
        {"without end", Reply::streamed(completionHead, -1)},
        // Small on the wire, counted as it expands.
        {"compressed", Reply::deflated(completionHead + QByteArray(2 * limit, 'x') + completionTail)},
        // Far beyond what Qt's own bomb guard would let through, and never called damaged.
        {"bomb", Reply::deflated(completionHead + QByteArray(64 * limit, ' ') + completionTail)},
    };
    // Both limits are raised to a minute. A case that ended only by a time-out would then fail
    // slowly with a time-out error, not with tooLarge.
    auto llm = client(LLMProvider::OpenRouter, std::nullopt, {60000ms, 60000ms});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        EXPECT_EQ(ask(*llm).error(), tooLarge);
    }
    // An error keeps the start of its explanation, cut where a character would be split.
    server.enqueue(Reply::streamed(QString::fromUtf8("Überlastet ").toUtf8(), -1, {}, 503));
    EXPECT_EQ(ask(*llm).error(), (Error{QStringLiteral("LLMClient"), 503,
                                        QStringLiteral("OpenRouter 503: ") + QString::fromUtf8("Überlastet ")
                                            + QString(389, QLatin1Char('x'))}));

    // Up to the bound a reply is read whole, compressed or not.
    const QString longText(3 * 1024 * 1024, QLatin1Char('w'));
    server.enqueue(Reply::completion(longText));
    const Result<QString> whole = ask(*llm);
    // The prefix keeps a failure message short, since the reply can be megabytes long.
    ASSERT_TRUE(whole.ok()) << describe(whole).substr(0, 200);
    EXPECT_EQ(*whole, longText);
    server.enqueue(Reply::deflated(completionHead + longText.toUtf8() + completionTail));
    const Result<QString> expanded = ask(*llm);
    ASSERT_TRUE(expanded.ok()) << describe(expanded).substr(0, 200);
    EXPECT_EQ(*expanded, longText);
    EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join(u'\n').toStdString();
}

TEST_F(LLMClientTest, AKeyWithAControlCharacterIsRefusedAndNothingIsSent)
{
    struct Case {
        const char* name;
        LLMProvider provider;
        QString key;
    };
    // Every case holds one control character: CR LF, LF, NUL, tab, ESC or DEL. Tab is refused like
    // the rest.
    const Case cases[] = {
        {"header injection", LLMProvider::OpenRouter, QStringLiteral("sk-abc\r\nX-Injected: yes")},
        {"line feed", LLMProvider::Anthropic, QStringLiteral("sk-abc\nX-Injected: yes")},
        {"NUL", LLMProvider::OpenRouter, QStringLiteral("sk-abc") + QChar(0) + QStringLiteral("def")},
        {"tab", LLMProvider::Anthropic, QStringLiteral("sk-abc\tdef")},
        {"escape", LLMProvider::OpenRouter, QStringLiteral("sk-\x1b[0m")},
        {"DEL", LLMProvider::Anthropic, QStringLiteral("sk-abc\x7f")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto llm = client(c.provider, ProxyRoute::directKey(c.key));
        const Result<QString> result = ask(*llm);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  (Error{QStringLiteral("LLMClient"), 0,
                         QStringLiteral("The %1 API key contains a line break or another control character, so it "
                                        "was not sent. Paste the key again without it.")
                             .arg(rawValue(c.provider))}));
        // Nor do the header helpers write such a key anywhere.
        QNetworkRequest request;
        // Both helpers are called on a fresh request, whichever provider the client has. Neither
        // may write an auth header for a refused key.
        llm->applyOpenRouterHeaders(request);
        llm->applyAnthropicHeaders(request);
        EXPECT_FALSE(request.hasRawHeader("Authorization"));
        EXPECT_FALSE(request.hasRawHeader("x-api-key"));
    }
    // The predicate is never true, so this only waits 200 ms, giving a stray request time to reach
    // the server before the record is checked.
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(server.requests().isEmpty());

    // Every other character of a pasted key is kept and sent.
    const QString pasted = QStringLiteral(" sk-clé—ünïcode ");
    auto llm = client(LLMProvider::OpenRouter, ProxyRoute::directKey(pasted));
    ASSERT_TRUE(llm->buildRequest(QStringLiteral("s"), QStringLiteral("u"), 1, false).ok());
    EXPECT_EQ(llm->buildRequest(QStringLiteral("s"), QStringLiteral("u"), 1, false)->request.rawHeader("Authorization"),
              "Bearer " + pasted.toUtf8());
}

TEST_F(LLMClientTest, ConnectionLostMidBodyPassesTheNetworkErrorThrough)
{
    Reply dropped = Reply::completion(QStringLiteral("this reply never arrives whole"));
    // The server closes the connection before the body is complete.
    dropped.dropConnection = true;
    server.enqueue(dropped);
    auto llm = client(LLMProvider::OpenRouter);
    const Result<QString> result = ask(*llm);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("QNetworkReply"));
    EXPECT_FALSE(result.error().description.isEmpty());
    // The network's own error must come through, not a cancellation text put in its place.
    EXPECT_NE(result.error().description, QStringLiteral("Operation canceled"));
}

TEST_F(LLMClientTest, SilenceEndsTheRequestWithTheClientsOwnTimeoutMessage)
{
    server.enqueue(Reply::stalled());
    // 300 ms of silence ends the request. The whole-exchange limit is set far beyond that and
    // plays no part here.
    auto llm = client(LLMProvider::OpenRouter, std::nullopt, {300ms, 120000ms});
    const Result<QString> result = ask(*llm);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("LLMClient"));
    EXPECT_EQ(result.error().code, 0);
    EXPECT_EQ(result.error().description,
              QStringLiteral("The request to OpenRouter timed out: no answer within 300 ms."));

    // A slow answer inside the limits is still an answer, also one whose body comes in pieces.
    server.enqueue(Reply::completion(QStringLiteral("late but fine")).after(200ms));
    Reply trickled = Reply::completion(QStringLiteral("in two pieces"));
    trickled.trickle = 200ms;
    server.enqueue(trickled);
    auto patient = client(LLMProvider::OpenRouter);
    EXPECT_EQ(describe(ask(*patient)), "ok: late but fine");
    EXPECT_EQ(describe(ask(*patient)), "ok: in two pieces");
}

TEST_F(LLMClientTest, OverlappingRequestsOnOneClientEachGetTheirOwnReply)
{
    // The first request is answered last.
    server.setHandler([](const Server::Request& request) {
        const int order = request.user().toInt();
        // Each request's user text is its order, so its delay is 300, 200 or 100 ms, and request 2
        // is answered first.
        return Reply::completion(QStringLiteral("reply %1").arg(order)).after(std::chrono::milliseconds(300 - 100 * order));
    });
    auto llm = client(LLMProvider::Anthropic, ProxyRoute::proxy());
    const auto all = [&]() -> QCoro::Task<QStringList> {
        // All three requests are issued before any is awaited, so they overlap on the one client.
        auto first = llm->complete(QStringLiteral("s"), QStringLiteral("0"), 10);
        auto second = llm->complete(QStringLiteral("s"), QStringLiteral("1"), 10);
        auto third = llm->complete(QStringLiteral("s"), QStringLiteral("2"), 10);
        QStringList replies;
        for (auto* task : {&first, &second, &third}) {
            // Awaiting in issue order while the replies arrive in reverse shows each task keeps
            // its own reply.
            const Result<QString> result = co_await std::move(*task);
            replies.append(result.ok() ? *result : result.error().description);
        }
        co_return replies;
    };
    EXPECT_EQ(test::run(all()), (QStringList{"reply 0", "reply 1", "reply 2"}));
    EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join(u'\n').toStdString();
}

TEST_F(LLMClientTest, TheWholeExchangeIsBoundedByTheResourceTimeout)
{
    ManualClock clock;
    server.enqueue(Reply::stalled());
    // With default Timeouts, the message below shows the whole exchange is allowed 120 seconds.
    auto llm = client(LLMProvider::Anthropic, std::nullopt, {}, clock);
    auto pending = llm->complete(QStringLiteral("s"), QStringLiteral("u"), 350);
    // The clock only moves once the server holds the request, so the deadline runs from a request
    // actually sent.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
    // The two advances add up to exactly the 120-second limit.
    clock.advance(119s);
    clock.advance(1s);
    const Result<QString> result = test::run(std::move(pending));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error{QStringLiteral("LLMClient"), 0,
                                     QStringLiteral("The request to Anthropic timed out: no answer within 120 seconds.")}));
}

TEST_F(LLMClientTest, RelayRouteWithoutARelayFailsAtOnceWithoutSending)
{
    ServiceEndpoints unconfigured = endpoints();
    // An empty RelayConfig has neither URL nor key.
    unconfigured.relay = RelayConfig{};
    LLMClient llm(LLMProvider::OpenRouter, ProxyRoute::proxy(), QStringLiteral("openai/gpt-4o"), unconfigured);
    const Result<QString> result = ask(llm);
    ASSERT_FALSE(result.ok());
    // The one failure of the client with a code of its own, neither 0 nor an HTTP status: callers drop a
    // repeated one by it.
    EXPECT_EQ(result.error(), (Error{QStringLiteral("LLMClient"), LLMClient::NoRelay, RelayConfig::notConfiguredMessage()}));
    // NoRelay is checked to lie between 1 and 99. That keeps it apart from the client's other
    // code, 0, and from every HTTP status.
    EXPECT_NE(result.error().code, 0);
    EXPECT_LT(result.error().code, 100);
    EXPECT_TRUE(server.requests().isEmpty());
    // A URL without a key is no relay either.
    unconfigured.relay.baseUrl = server.url();
    LLMClient keyless(LLMProvider::Anthropic, ProxyRoute::proxy(), QStringLiteral("m"), unconfigured);
    EXPECT_EQ(ask(keyless).error().description, RelayConfig::notConfiguredMessage());
}

namespace {
// Qt may call a message handler from any thread, so appends to g_log and reads of it take this
// mutex.
std::mutex g_logMutex;
QStringList g_log;
// Type and context are ignored, and only the message text is kept for the scan.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(g_logMutex);
    g_log.append(message);
}
} // namespace

TEST_F(LLMClientTest, NeitherKeysNorRelayTokensReachTheLog)
{
    // Turns on every category under the app's prefix, so debug lines are recorded too.
    QLoggingCategory::setFilterRules(QStringLiteral("com.dunmorra.Ostrevane.*=true"));
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    server.enqueue(Reply::error(401, "no"));
    auto direct = client(LLMProvider::OpenRouter);
    // Only the log matters here, so the Result is dropped. One direct 401 and one relayed 500 give
    // failures to log.
    ask(*direct);
    server.enqueue(Reply::error(500, "relay down"));
    auto relayed = client(LLMProvider::Anthropic, ProxyRoute::proxy());
    ask(*relayed);
    // Qt's previous handler and filter rules come back before any assertion, so later tests log as
    // usual.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // The last request is the relayed one, and its token is what a log line must not contain.
    const QByteArray token = server.requests().last().header("X-App-Token");
    ASSERT_FALSE(token.isEmpty());
    std::lock_guard lock(g_logMutex);
    EXPECT_FALSE(g_log.isEmpty()) << "failures are expected to be logged";
    for (const QString& line : g_log) {
        // No line may hold the OpenRouter key, the relay token, or the relay signing key.
        EXPECT_FALSE(line.contains(QLatin1String(Server::kOpenRouterKey))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(token))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(Server::relaySigningKey()))) << line.toStdString();
    }
}
