/*
 * Exercises VoiceMemoRequest against a FakePrerecordedSpeechServer that records each request and
 * answers from a queue of replies. The fixture points both the direct Deepgram endpoint and the
 * relay at that server, and send builds a fresh request per call and returns its Result. The tests
 * cover each route's path, query, body and headers. They check how replies and HTTP errors become
 * a transcript or an Error with a fixed domain and code. They also cover refusal of unsafe keys
 * and incomplete relay settings, the 4 MB reply cap, time-outs and compressed replies.
 */
#include "engine/transcription/VoiceMemoRequest.h"

#include "tests/support/FakePrerecordedSpeechServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakePrerecordedSpeechServer;
using Reply = Server::Reply;

namespace {

class VoiceMemoRequestTest : public ::testing::Test {
protected:
    // Both routes reach the same fake server, and the relay is signed with the server's relay
    // signing key.
    ServiceEndpoints endpoints() const
    {
        ServiceEndpoints e;
        e.deepgram = server.url();
        e.relay = RelayConfig{server.url(), Server::relaySigningKey()};
        return e;
    }

    // The direct route carries the fake server's Deepgram key, which later appears in the
    // Authorization header.
    static ProxyRoute direct() { return ProxyRoute::directKey(QString::fromLatin1(Server::kDeepgramKey)); }

    // Defaults are the fixture's endpoints, the system clock, a 60 s silence time-out, a 120 s
    // whole-request deadline and Multi as the language.
    Result<QString> send(const QByteArray& pcm, const ProxyRoute& route, const QString& language = QStringLiteral("Multi"),
                         std::optional<ServiceEndpoints> where = std::nullopt, Milliseconds timeout = 60s,
                         Milliseconds deadline = 120s)
    {
        // A new request per call keeps no state between cases; test::run yields the Result of
        // transcribe.
        VoiceMemoRequest request(where.value_or(endpoints()), Clock::system(), timeout, deadline);
        return test::run(request.transcribe(pcm, route, language));
    }

    Server server;
};

// Packs each sample as 16-bit little-endian PCM, low byte first, so 1200 (0x04B0) becomes B0 04
// and -32768 becomes 00 80.
QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray pcm;
    for (qint16 value : values) {
        pcm.append(static_cast<char>(value & 0xff));
        pcm.append(static_cast<char>((value >> 8) & 0xff));
    }
    return pcm;
}

} // namespace

TEST_F(VoiceMemoRequestTest, BothRoutesSendTheRecordingWithTheQueryAndOnlyTheirOwnHeaders)
{
    const QByteArray pcm = samples({0, 1200, -32768, 32767, 7});
    server.enqueue(Reply::transcript(QStringLiteral("  Budget review with Dana.\n")));
    server.enqueue(Reply::transcript(QStringLiteral("Relayed memo")));

    // The transcript comes back exactly as the service wrote it: trimming is the recorder's work.
    const Result<QString> viaKey = send(pcm, direct(), QStringLiteral("German"));
    ASSERT_TRUE(viaKey.ok()) << viaKey.error().description.toStdString();
    EXPECT_EQ(*viaKey, QStringLiteral("  Budget review with Dana.\n"));
    const Result<QString> viaRelay = send(pcm, ProxyRoute::proxy(), QStringLiteral("German"));
    ASSERT_TRUE(viaRelay.ok()) << viaRelay.error().description.toStdString();
    EXPECT_EQ(*viaRelay, QStringLiteral("Relayed memo"));

    EXPECT_EQ(server.problems(), QStringList());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The direct route posts to /v1/listen and the relay route to /deepgram/listen on the same
    // host.
    EXPECT_EQ(requests[0].path, "/v1/listen");
    EXPECT_EQ(requests[1].path, "/deepgram/listen");
    for (const auto& request : requests) {
        // Both routes send the same query, with German given as de.
        EXPECT_EQ(request.query, "model=nova-3&encoding=linear16&sample_rate=16000&channels=1&language=de"
                                 "&punctuate=true&smart_format=true");
        EXPECT_EQ(request.body, pcm);
        EXPECT_EQ(request.header("Content-Type"), "audio/raw");
    }
    // Only the direct request carries Authorization, as Token followed by the key; only the relay
    // request carries X-App-Token.
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Token ") + Server::kDeepgramKey);
    EXPECT_FALSE(requests[0].hasHeader("X-App-Token"));
    EXPECT_FALSE(requests[1].hasHeader("Authorization"));
    EXPECT_TRUE(requests[1].hasHeader("X-App-Token"));
}

TEST_F(VoiceMemoRequestTest, MeetingLanguagesOutsideTheTableAskForMultiAndAnEmptyRecordingIsStillSent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Multi", "multi"}, {"Klingon", "multi"}, {"", "multi"}, {"Japanese", "ja"}, {"german", "multi"}};
    for (const auto& [language, code] : cases) {
        SCOPED_TRACE(language);
        // query is static, so the language mapping is checked without sending anything; it matches
        // case-sensitively, so german falls back to multi.
        EXPECT_EQ(VoiceMemoRequest::query(QString::fromUtf8(language)).queryItemValue(QStringLiteral("language")),
                  QString::fromLatin1(code));
    }

    // An empty recording is not refused: it goes out with Content-Length 0.
    ASSERT_TRUE(send(QByteArray(), direct(), QStringLiteral("Klingon")).ok());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].queryItem("language"), "multi");
    EXPECT_TRUE(server.requests()[0].body.isEmpty());
    EXPECT_EQ(server.requests()[0].header("Content-Length"), "0");
}

TEST_F(VoiceMemoRequestTest, RepliesBecomeTheTranscriptOrTheirError)
{
    const QByteArray unauthorized = R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})";
    const QByteArray longBody = QByteArray("x").repeated(500);
    // The byte 0xff never occurs in valid UTF-8, so this body is left out of the description.
    QByteArray notUtf8("\xff\xfe bad");
    // Two hundred characters are two hundred as the user sees them, not UTF-16 units.
    const QString flags = QString::fromUtf8("\U0001F1EE\U0001F1F9").repeated(250);

    struct Case {
        const char* name;
        Reply reply;
        QString domain;
        int code;
        QString description; // for an Ok case: the transcript
    };
    const QString ours = QStringLiteral("PrepRecorder");
    // HTTP errors get code 22 and the body after the status, cut to 200 characters, or no body if
    // it is not UTF-8. JSON without a string transcript in the first alternative of the first
    // channel gets code 23. Only that first alternative is read, and an empty transcript is still
    // a success.
    const Case cases[] = {
        {"401 with a JSON body", Reply::raw(unauthorized, 401), ours, 22,
         QStringLiteral("Deepgram returned HTTP 401. ") + QString::fromUtf8(unauthorized)},
        {"500 without a body", Reply::raw({}, 500), ours, 22, QStringLiteral("Deepgram returned HTTP 500. ")},
        {"a long body is cut", Reply::raw(longBody, 402), ours, 22,
         QStringLiteral("Deepgram returned HTTP 402. ") + QString(200, QLatin1Char('x'))},
        {"a body that is not UTF-8", Reply::raw(notUtf8, 503), ours, 22, QStringLiteral("Deepgram returned HTTP 503. ")},
        {"graphemes", Reply::raw(flags.toUtf8(), 400), ours, 22,
         QStringLiteral("Deepgram returned HTTP 400. ") + QString::fromUtf8("\U0001F1EE\U0001F1F9").repeated(200)},
        {"empty channels", Reply::raw(R"({"results":{"channels":[]}})"), ours, 23,
         QStringLiteral("Could not parse Deepgram response")},
        {"a numeric transcript", Reply::raw(R"({"results":{"channels":[{"alternatives":[{"transcript":4}]}]}})"), ours,
         23, QStringLiteral("Could not parse Deepgram response")},
        {"no results", Reply::raw(R"({"metadata":{}})"), ours, 23, QStringLiteral("Could not parse Deepgram response")},
        {"empty alternatives", Reply::raw(R"({"results":{"channels":[{"alternatives":[]}]}})"), ours, 23,
         QStringLiteral("Could not parse Deepgram response")},
        {"a JSON array", Reply::raw("[1,2]"), ours, 23, QStringLiteral("Could not parse Deepgram response")},
        {"only the first channel counts",
         Reply::raw(R"({"results":{"channels":[{"alternatives":[{"transcript":"first"},{"transcript":"x"}]},)"
                    R"({"alternatives":[{"transcript":"second"}]}]}})"),
         {}, 0, QStringLiteral("first")},
        {"an empty transcript", Reply::transcript(QString()), {}, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const Result<QString> result = send(samples({1, 2}), direct());
        // An empty domain marks a success case, whose description holds the expected transcript.
        if (c.domain.isEmpty()) {
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(*result, c.description);
        } else {
            // On an unexpected success the transcript is printed to show what came back instead.
            ASSERT_FALSE(result.ok()) << result->toStdString();
            EXPECT_EQ(result.error(), (Error{c.domain, c.code, c.description}));
        }
    }

    // A body that is not JSON at all is described by its start, on one line, not by the JSON reader's words.
    const Case unreadable[] = {
        {"an HTML page", Reply::raw("<html>\n<body>Service temporarily\n unavailable</body></html>"), ours, 23,
         QStringLiteral("Deepgram's reply could not be read: \"<html> <body>Service temporarily unavailable</body></html>\"")},
        {"a long text", Reply::raw(QByteArray("y").repeated(300)), ours, 23,
         QStringLiteral("Deepgram's reply could not be read: \"") + QString(80, QLatin1Char('y')) + QStringLiteral("…\"")},
        {"nothing", Reply::raw({}), ours, 23, QStringLiteral("Deepgram's reply could not be read: it was empty.")},
        {"blanks", Reply::raw(" \r\n "), ours, 23, QStringLiteral("Deepgram's reply could not be read: it was empty.")},
    };
    // Line breaks and the blanks around them collapse to one blank, and past 80 characters the
    // start is cut and an ellipsis added. Empty or blank-only bodies are called empty.
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        EXPECT_EQ(send(samples({1}), direct()).error(), (Error{c.domain, c.code, c.description}));
    }
    // The fake server records no problem across all these exchanges.
    EXPECT_EQ(server.problems(), QStringList());
}

TEST_F(VoiceMemoRequestTest, AKeyThatWouldSplitItsHeaderIsNeverSent)
{
    const QString refusal = QStringLiteral("The Deepgram API key contains a line break or another control character, "
                                           "so it was not sent. Paste the key again without it.");
    // A CR LF pair would start a second header line; a lone LF, a leading tab and DEL are refused
    // as well, each with code 24.
    const char* keys[] = {"test-deepgram-key\r\nX-Injected: yes", "test-deepgram-key\n", "\ttest-deepgram-key",
                          "test-\x7f" "deepgram-key"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(send(samples({1, 2}), ProxyRoute::directKey(QString::fromLatin1(key))).error(),
                  (Error{QStringLiteral("PrepRecorder"), 24, refusal}));
    }
    // A NUL inside the key is a control character too.
    EXPECT_EQ(send(samples({1}), ProxyRoute::directKey(QString(QStringLiteral("key")) + QChar(0) + QStringLiteral("x")))
                  .error()
                  .code,
              24);
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing reached the service";

    // Blanks and other printable characters are part of a key.
    server.expectedKey = "key with blanks \xc3\xa9";
    // expectedKey holds the UTF-8 bytes of this key, blanks and é included.
    EXPECT_TRUE(send(samples({1}), ProxyRoute::directKey(QString::fromUtf8("key with blanks \u00e9"))).ok());
    EXPECT_EQ(server.problems(), QStringList());
}

TEST_F(VoiceMemoRequestTest, TheRelayRouteNeedsTheRelaysAddressAndSigningKey)
{
    // Code 25 with the relay's not-configured message, whether only the signing key is empty or
    // the whole relay is default.
    const Error noRelay{QStringLiteral("PrepRecorder"), 25, RelayConfig::notConfiguredMessage()};
    ServiceEndpoints unsigned_ = endpoints();
    unsigned_.relay.signingKey.clear();
    EXPECT_EQ(send(samples({1}), ProxyRoute::proxy(), QStringLiteral("Multi"), unsigned_).error(), noRelay);
    ServiceEndpoints nowhere = endpoints();
    nowhere.relay = RelayConfig{};
    EXPECT_EQ(send(samples({1}), ProxyRoute::proxy(), QStringLiteral("Multi"), nowhere).error(), noRelay);
    EXPECT_TRUE(server.requests().isEmpty()) << "no memo goes out signed with an empty key";
    // The user's own key needs no relay.
    EXPECT_TRUE(send(samples({1}), direct(), QStringLiteral("Multi"), nowhere).ok());
}

TEST_F(VoiceMemoRequestTest, RepliesOverFourMegabytesAreNotRead)
{
    // kMaxReplyBytes is the 4 MB cap named in the error message.
    constexpr qint64 limit = VoiceMemoRequest::kMaxReplyBytes;
    const Error tooLarge{QStringLiteral("PrepRecorder"), 26,
                         QStringLiteral("Deepgram's reply was larger than 4 MB, so it was not read.")};
    // Announced, without end, and a huge error: each ends once the limit is passed, not when the sender stops.
    server.enqueue(Reply::streamed(200, 100 * limit, 256 * 1024, 1));
    // The first reply announces a length of 100 times the cap and ends as code 26 rather than
    // being read in full.
    EXPECT_EQ(send(samples({1}), direct()).error(), tooLarge);
    // This reply, begun like a transcript, has no announced end; it too stops at the cap.
    server.enqueue(Reply::streamed(200, -1, 256 * 1024, 1, R"({"results":{"channels":[{"alternatives":[{"transcript":")"));
    EXPECT_EQ(send(samples({1}), direct()).error(), tooLarge);
    // An error keeps the start of its explanation, cut where a character would be split.
    server.enqueue(Reply::streamed(500, 25 * limit, 256 * 1024, 1, QString::fromUtf8("Überlastet ").toUtf8()));
    // Error replies keep code 22: the 11 characters of the prefix plus 189 x make the same
    // 200-character cap as above.
    EXPECT_EQ(send(samples({1}), direct()).error(),
              (Error{QStringLiteral("PrepRecorder"), 22,
                     QStringLiteral("Deepgram returned HTTP 500. ") + QString::fromUtf8("Überlastet ") +
                         QString(189, QLatin1Char('x'))}));

    // Up to the limit a reply is read whole.
    const QString longTranscript(3 * 1024 * 1024, QLatin1Char('w'));
    server.enqueue(Reply::transcript(longTranscript));
    const Result<QString> whole = send(samples({1}), ProxyRoute::proxy());
    ASSERT_TRUE(whole.ok()) << whole.error().description.toStdString();
    EXPECT_EQ(whole->size(), longTranscript.size());
    EXPECT_EQ(server.problems(), QStringList());
}

TEST_F(VoiceMemoRequestTest, AReplyTricklingInStillEndsAtTheWholeRequestDeadline)
{
    // One byte every 50 ms never lets the 400 ms silence time-out fire.
    server.enqueue(Reply::streamed(200, 10000, 1, 50));
    QElapsedTimer took;
    took.start();
    const Result<QString> slow = send(samples({1}), direct(), QStringLiteral("Multi"), std::nullopt, 400ms, 1500ms);
    // The whole-request deadline reports a time-out in the QNetworkReply domain, with text naming
    // the deadline.
    EXPECT_EQ(slow.error(), (Error{QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError,
                                   QStringLiteral("The request to Deepgram timed out: no complete answer within 1500 ms.")}));
    // 10000 bytes at 50 ms each would take 500 s, so ending between 1400 ms and 10 s shows that
    // the deadline stopped it.
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_GE(took.elapsed(), 1400);
}

TEST_F(VoiceMemoRequestTest, AnAddressThatCannotBeFormedFailsBeforeAnythingIsSent)
{
    ServiceEndpoints nowhere = endpoints();
    // An empty Deepgram URL and a relay base without a scheme both fail with code 21, each route
    // naming its own URL.
    nowhere.deepgram = QUrl();
    nowhere.relay.baseUrl = QUrl(QStringLiteral("relay-without-a-scheme"));
    EXPECT_EQ(send(samples({1}), direct(), QStringLiteral("Multi"), nowhere).error(),
              (Error{QStringLiteral("PrepRecorder"), 21, QStringLiteral("Failed to build Deepgram URL")}));
    EXPECT_EQ(send(samples({1}), ProxyRoute::proxy(), QStringLiteral("Multi"), nowhere).error(),
              (Error{QStringLiteral("PrepRecorder"), 21, QStringLiteral("Failed to build Deepgram proxy URL")}));
    EXPECT_TRUE(server.requests().isEmpty());

    // A base with a path of its own keeps it.
    ServiceEndpoints prefixed = endpoints();
    prefixed.relay.baseUrl = QUrl(server.url().toString() + QStringLiteral("/"));
    // Built with only endpoints, the request's transfer time-out defaults to 60000 ms.
    VoiceMemoRequest request(prefixed);
    const auto built = request.buildRequest(ProxyRoute::proxy(), QStringLiteral("French"));
    ASSERT_TRUE(built.ok());
    // The base's trailing slash is not doubled before deepgram/listen.
    EXPECT_EQ(built->url().path(), QStringLiteral("/deepgram/listen"));
    EXPECT_EQ(built->transferTimeout(), 60000);
}

TEST_F(VoiceMemoRequestTest, TransportFailuresAreReportedInWordsNotAsACancelledOperation)
{
    // A service that never answers: the time-out says so.
    server.enqueue(Reply::stalled());
    // A stalled reply with a 300 ms time-out gets text about no answer, unlike the incomplete
    // answer of the deadline case.
    const Result<QString> silent = send(samples({1}), direct(), QStringLiteral("Multi"), std::nullopt, 300ms);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().description,
              QStringLiteral("The request to Deepgram timed out: no answer within 300 ms."));
    EXPECT_FALSE(silent.error().description.contains(QStringLiteral("cancel"), Qt::CaseInsensitive));

    // Nobody listening: the network's own text is passed on.
    QTcpServer closed;
    // Port 0 picks a free port, and closing the listener then leaves nothing to accept on it.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    ServiceEndpoints refused = endpoints();
    refused.deepgram = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    const Result<QString> noPeer = send(samples({1}), direct(), QStringLiteral("Multi"), refused);
    ASSERT_FALSE(noPeer.ok());
    // A refused connection keeps the QNetworkReply domain and the network's own wording.
    EXPECT_EQ(noPeer.error().domain, QStringLiteral("QNetworkReply"));
    EXPECT_TRUE(noPeer.error().description.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << noPeer.error().description.toStdString();

}

TEST_F(VoiceMemoRequestTest, CompressedRepliesThatCannotBeExpandedOrExpandTooFarEndAtOnceInWords)
{
    // Content that cannot be expanded is UnknownContentError in the QNetworkReply domain, and
    // expanding past the cap gives ReplyTooLarge.
    const Error damaged{QStringLiteral("QNetworkReply"), QNetworkReply::UnknownContentError,
                        QStringLiteral("Deepgram's reply was compressed and could not be expanded; it may be damaged.")};
    const Error tooLarge{QStringLiteral("PrepRecorder"), VoiceMemoRequest::ReplyTooLarge,
                         QStringLiteral("Deepgram's reply was larger than 4 MB, so it was not read.")};
    Reply longDamaged = Reply::raw(QByteArray(6 * 1024 * 1024, '\x07'));
    // Marking the body deflate makes the client try to expand it.
    longDamaged.contentEncoding = "deflate";
    struct Case {
        const char* name;
        Reply reply;
        Error expected;
    };
    // The silence time-out is far off and the whole-exchange deadline never comes: each must end on
    // its own, not wait for either.
    const Case cases[] = {
        {"a short packed body", Reply::garbled("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde"),
         damaged},
        // Longer than what is read at a time: the reply would otherwise hang until the time-out.
        {"a long packed body", longDamaged, damaged},
        {"a bomb", Reply::deflated(QByteArray(64 * 1024 * 1024, '\0')), tooLarge},
    };
    // This clock is never advanced, so no time-out or deadline can end these requests and each
    // must fail on its own. The 64 MB of zeros packs small but expands past the cap.
    ManualClock never;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        VoiceMemoRequest request(endpoints(), never, 60s, 120s);
        EXPECT_EQ(test::run(request.transcribe(samples({1}), direct(), QStringLiteral("Multi"))).error(), c.expected);
    }
    // A packed transcript is read like any other.
    server.enqueue(Reply::deflated(Reply::transcript(QStringLiteral("Packed memo")).body));
    EXPECT_EQ(send(samples({1}), direct()).value(), QStringLiteral("Packed memo"));
    EXPECT_EQ(server.problems(), QStringList());
}
