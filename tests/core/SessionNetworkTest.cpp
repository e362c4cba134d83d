// Sessions on the cloud engine when the speech service misbehaves: AppState with scripted captures, the
// real streaming engine on real sockets to the fake speech service, and the fake model server.
#include "tests/core/AppStateFixture.h"

#include "engine/MeetingPipeline.h"
#include "engine/SessionFactory.h"
#include "platform/Logging.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeSpeechServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <mutex>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Reply = test::FakeLanguageModelServer::Reply;

namespace {

// The only line the service ever finalizes in these sessions. The saved transcript must hold
// exactly it.
const QString kLine = QStringLiteral("We agreed to start the pilot in March.");

// Pairs AppState with scripted captures, the real streaming engine and both fake servers. Every
// model request gets an empty cue list, so only the speech path changes what is saved.
struct CloudSession {
    CloudSession()
    {
        speech.expectDirect("test-deepgram-key");
        speech.expectLanguage(QStringLiteral("en"));
        models.setHandler([](const test::FakeLanguageModelServer::Request&) {
            return Reply::completion(QStringLiteral("{\"cues\":[]}"));
        });
        // The tests push audio themselves through this factory's microphone and system captures.
        // Nothing plays real sound.
        f.captures = captures;
        ServiceEndpoints endpoints;
        endpoints.openRouter = endpoints.anthropic = models.url();
        endpoints.deepgram = speech.baseUrl();
        f.endpoints = endpoints;
        f.seed("meetingLanguage=English\nsuggestionPace=minimal\n");
        state = f.make();
        // The keys are set only once the stored ones have been read.
        EXPECT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
        state->keys()->setOpenRouterKey(QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey));
        state->keys()->setDeepgramKey(QStringLiteral("test-deepgram-key"));
    }

    // One second of the user's voice (any non-silent samples do).
    void speakOneSecond() { captures->microphone->onBuffer(QByteArray(32000, '\x11')); }

    SessionController& session() { return *state->session(); }

    test::FakeSpeechServer speech;
    test::FakeLanguageModelServer models;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    test::AppStateFixture f;
    std::unique_ptr<AppState> state;
};

} // namespace

// Socket 0 is the ME stream, because only the microphone has sent audio when the first connection
// opens.
TEST(SessionNetwork, AStopEndsInSecondsAndSavesWhenTheServiceTalksButStopsReading)
{
    CloudSession s;
    s.state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status() == QStringLiteral("Listening (mic + system audio)"); }));
    s.speakOneSecond();
    ASSERT_TRUE(test::waitUntil([&] { return s.speech.connectionCount() == 1; }));
    // A stream that is open and has no words yet is no trouble to name.
    test::waitUntil([] { return false; }, 300ms);
    // 300 ms after the stream opens with no words yet, the status is still the plain listening
    // text.
    EXPECT_EQ(s.session().status(), QStringLiteral("Listening (mic + system audio)"));
    s.speech.sendResult(0, kLine, true, true);
    ASSERT_TRUE(test::waitUntil([&] { return s.state->transcript()->items().size() == 1; }));

    // The service stops reading but keeps sending (empty) results.
    s.speech.stopReading(0);
    // Every 50 ms the service sends an empty non-final result, so the connection keeps talking
    // while it reads nothing.
    QTimer talking;
    QObject::connect(&talking, &QTimer::timeout, [&] { s.speech.sendResult(0, QString(), false); });
    talking.start(50);
    const QString stalled = QStringLiteral("The network is stalled: the oldest ME audio is being dropped.");
    // Pushes one second of mic audio about every 2 ms, at most 4000 times, until the engine
    // reports that it is dropping the oldest ME audio. The status must then be exactly that text.
    for (int i = 0; i < 4000 && s.session().status() != stalled; ++i) {
        s.speakOneSecond();
        test::waitUntil([] { return false; }, 2ms);
    }
    ASSERT_EQ(s.session().status(), stalled);

    QElapsedTimer stopping;
    stopping.start();
    s.state->session()->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status() != QStringLiteral("Stopping…"); }, 20s))
        << "the stop waited on the network";
    // The engine's bounds: the last results are waited for 2 s.
    EXPECT_LT(stopping.elapsed(), 15000);
    ASSERT_TRUE(test::waitUntil([&] { return !s.session().isFinalizing(); }, 120s));
    // The timer runs until the finish, so the service keeps talking through the whole stop.
    talking.stop();

    ASSERT_TRUE(s.session().lastSavedSession().has_value());
    QFile file(*s.session().lastSavedSession());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray transcript = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("transcript")).toArray();
    // The empty results add no lines, so only kLine is saved.
    ASSERT_EQ(transcript.size(), 1);
    EXPECT_EQ(transcript[0].toObject().value(QStringLiteral("text")).toString(), kLine);
    EXPECT_EQ(s.session().status(), QStringLiteral("Stopped — session saved"));
}

TEST(SessionNetwork, StreamsThatAreAllRefusedAreNamedInTheStatusAndTheErrorOutlivesTheStop)
{
    CloudSession s;
    s.speech.setRefuseUpgrades(true);
    s.state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status() == QStringLiteral("Listening (mic + system audio)"); }));
    s.speakOneSecond();
    // The first mic audio opens the ME stream, and its refused upgrade shows as a suffix on the
    // listening status.
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status() != QStringLiteral("Listening (mic + system audio)"); }));
    EXPECT_EQ(s.session().status(),
              QStringLiteral("Listening (mic + system audio) — ME not transcribed: Deepgram refused the API key"));
    // System audio opens the THEM stream, which is refused too. With both sides refused, the
    // status becomes "Not transcribing".
    s.captures->systemCaptures.at(0)->onBuffer(QByteArray(32000, '\x22'));
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status().startsWith(QStringLiteral("Not transcribing")); }));
    EXPECT_EQ(s.session().status(), QStringLiteral("Not transcribing: Deepgram refused the API key"));
    const QString refused =
        QStringLiteral("Deepgram refused your API key (HTTP 401) — check the Deepgram key in Settings.");
    EXPECT_EQ(s.session().lastErrorText(), refused);

    s.state->session()->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return !s.session().isFinalizing(); }, 60s));
    EXPECT_EQ(s.session().status(), QStringLiteral("Stopped — nothing was transcribed"));
    EXPECT_EQ(s.session().lastErrorText(), refused); // still true: the next session would be refused too
}

TEST(SessionNetwork, ASessionWhoseServiceTookNoAudioFromStartToStopSaysNothingWasTranscribed)
{
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "with an answer to a question" : "nothing else");
        CloudSession s;
        // Only the prompt that ends with the question gets "42". Every other request gets an empty
        // cue list, so the answer is the only suggestion.
        s.models.setHandler([](const test::FakeLanguageModelServer::Request& request) {
            if (request.user().endsWith(QStringLiteral("MY QUESTION: what?")))
                return Reply::completion(QStringLiteral("42"));
            return Reply::completion(QStringLiteral("{\"cues\":[]}"));
        });
        // Behind a stalled network: the streams open, the audio goes nowhere.
        s.speech.setReadNothing(true);
        s.state->session()->startSession();
        ASSERT_TRUE(s.session().isRunning());
        if (asked) {
            s.state->askQuestion(QStringLiteral("what?"));
            ASSERT_TRUE(test::waitUntil([&] { return s.state->suggestions()->count() == 1; }));
        }
        const auto notCarried = [&] {
            // The pipeline may not exist at the moment of the check, so a null pipeline counts as
            // no trouble yet.
            const std::shared_ptr<MeetingPipeline>& pipeline = s.session().pipeline();
            return pipeline && pipeline->hasTranscriptionTrouble(Speaker::Me);
        };
        for (int i = 0; i < 4000 && !notCarried(); ++i) {
            s.speakOneSecond();
            test::waitUntil([] { return false; }, 2ms);
        }
        ASSERT_TRUE(notCarried());

        s.state->session()->stopSession();
        ASSERT_TRUE(test::waitUntil([&] { return !s.session().isFinalizing(); }, 60s));
        EXPECT_TRUE(s.state->transcript()->items().isEmpty());
        // With an answer, the session is saved even though nothing was transcribed. Without one,
        // nothing is saved and lastSavedSession stays empty.
        EXPECT_EQ(s.session().status(), asked ? QStringLiteral("Stopped — session saved, but nothing was transcribed")
                                              : QStringLiteral("Stopped — nothing was transcribed"));
        EXPECT_EQ(s.session().lastSavedSession().has_value(), asked);
    }
}

// Which keys a session uses, and whether they can be sent, is decided before the factory is asked: it builds
// what it is given, and the clients themselves never write a key that would split its header.
TEST(SessionNetwork, TheFactoryBuildsWhatItIsGivenAndAKeyThatCannotBeSentIsNeverSent)
{
    ServiceEndpoints endpoints;
    RealSessionFactory factory(endpoints, std::make_shared<test::FakeCaptureFactory>(), Clock::system());
    EXPECT_FALSE(factory.relayConfigured());
    SessionSnapshot snapshot;
    snapshot.suggestionModelID = QStringLiteral("openai/gpt-4o-mini");
    // U+0085 is a C1 control character (next line), followed by text shaped like another header.
    snapshot.keys.openRouter = QStringLiteral("sk-or\u0085X-Injected: yes");
    snapshot.keys.deepgram = QStringLiteral("dg-good");
    // The pipeline is built from the snapshot as given. The bad key is only refused by the client
    // when it would be sent.
    EXPECT_TRUE(factory.makePipeline(snapshot, {}, {}).ok());
    const std::shared_ptr<LanguageModel> client = factory.makeLanguageModel(snapshot.suggestionModelID, snapshot.keys);
    ASSERT_TRUE(client);
    // The request fails before anything is sent, and its description tells the user to paste the
    // key again.
    const Result<QString> reply = test::run(client->complete(QStringLiteral("system"), QStringLiteral("user"), 16));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().description,
              QStringLiteral("The OpenRouter API key contains a line break or another control character, so it was not "
                             "sent. Paste the key again without it."));

    // relayConfigured reflects only whether endpoints.relay was set when the factory was built.
    endpoints.relay = RelayConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), "k"};
    EXPECT_TRUE(RealSessionFactory(endpoints, std::make_shared<test::FakeCaptureFactory>(), Clock::system())
                    .relayConfigured());
}

namespace {
// Qt may call the message handler from any thread that logs, so g_logged is read and written only
// under this lock.
std::mutex g_logMutex;
QStringList g_logged;
void recordLogMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(g_logMutex);
    g_logged.append(message);
}
} // namespace

TEST(SessionNetwork, ThePeersControlCharactersReachNeitherTheLogNorTheTranscriptNorTheSavedSession)
{
    {
        std::lock_guard lock(g_logMutex);
        g_logged.clear();
    }
    // The previous handler is kept and reinstalled after the stop, before the saved file and the
    // logs are checked.
    const QtMessageHandler previous = qInstallMessageHandler(&recordLogMessage);
    installLogMessageFilter(); // as the program does at start
    // Console output and the recorded log messages are both checked, character by character, at
    // the end.
    test::ConsoleCapture console;
    CloudSession s;
    s.state->session()->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.session().status() == QStringLiteral("Listening (mic + system audio)"); }));
    s.speakOneSecond();
    ASSERT_TRUE(test::waitUntil([&] { return s.speech.connectionCount() == 1; }));
    // A window title, colours, a bell and backspaces, as a hostile or broken service could send them.
    s.speech.sendResult(0, QStringLiteral("\x1b]0;owned\x07We\x1b[5m agreed\x07"), false);
    ASSERT_TRUE(test::waitUntil([&] { return s.state->live()->caption().has_value(); }));
    // The interim caption keeps only the visible words. The title sequence, the blink attribute
    // and both bells are gone.
    EXPECT_EQ(s.state->live()->caption()->text, QStringLiteral("We agreed"));
    s.speech.sendResult(0, QStringLiteral("\x1b]0;owned\x07We agreed\x1b[31m to start\x1b[0m\b\b\b the pilot\x07."), true, true);
    ASSERT_TRUE(test::waitUntil([&] { return s.state->transcript()->items().size() == 1; }));
    const QString clean = QStringLiteral("We agreed to start the pilot.");
    // Control characters are dropped, not applied. The three backspaces erase nothing, so " to
    // start" survives and the line reads "We agreed to start the pilot."
    EXPECT_EQ(s.state->transcript()->items()[0].text, clean);

    s.state->session()->stopSession();
    // The log handler is restored only after the session has neither running nor finalizing work
    // left that could log.
    ASSERT_TRUE(test::waitUntil([&] { return !s.session().isRunning() && !s.session().isFinalizing(); }, 120s));
    qInstallMessageHandler(previous);
    ASSERT_TRUE(s.session().lastSavedSession().has_value());
    QFile file(*s.session().lastSavedSession());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray transcript = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("transcript")).toArray();
    ASSERT_EQ(transcript.size(), 1);
    EXPECT_EQ(transcript[0].toObject().value(QStringLiteral("text")).toString(), clean);

    QStringList everything = console.lines();
    {
        std::lock_guard lock(g_logMutex);
        everything += g_logged;
        // The engine logs every line it received.
        EXPECT_TRUE(g_logged.join(u'\n').contains(QStringLiteral("ME: \"") + clean + QLatin1Char('"')))
            << g_logged.join(u'\n').toStdString();
    }
    // Each line may hold newlines and tabs, but no other character below 0x20.
    for (const QString& line : everything) {
        for (const QChar c : line)
            ASSERT_TRUE(c == u'\n' || c == u'\t' || c.unicode() >= 0x20) << line.toStdString();
    }
}
