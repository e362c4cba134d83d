// A whole pipeline with nothing faked inside the program: the real sound server plays speech into
// both sides, the real captures feed the cloud engine, which talks to a fake speech service on
// 127.0.0.1; cues and translations go to a fake language-model server.
#include "engine/MeetingPipeline.h"
#include "engine/PulseCaptures.h"
#include "engine/llm/LLMClient.h"
#include "engine/transcription/DeepgramEngine.h"

#include "tests/support/AudioFixtures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeSpeechServer.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <map>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Chunks whose RMS level is below this count as silence in the audio handler, so only played
// speech can mark a socket as heard.
constexpr double kSpeechRms = 0.02;
const QString kThemLine = QStringLiteral("we should ship the release on friday");
// THEM's line without "on". It is sent on the ME socket shortly after THEM's line, standing for
// the microphone picking THEM up from the speakers, and the checks below expect exactly one "echo
// dropped" log line for it.
const QString kEchoLine = QStringLiteral("we should ship the release friday");
const QString kMeLine = QStringLiteral("I can send the deck tomorrow");
// Sent only when ME's stream is closed, so it proves that words arriving during the stop still
// reach the store and are translated.
const QString kLastWords = QStringLiteral("one more thing before we go");

} // namespace

TEST(PipelineEndToEnd, BothSidesAreCapturedTranscribedFilteredAndTranslated)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    test::DefaultDevicesRestorer restoreDevices;
    const test::SpeechFixture& speech = test::speechFixture(48000, 1);

    // The speech service answers once it has heard speech. Which socket carries which speaker is
    // learnt from the first speech: THEM plays first, alone. THEM's line is held back until the
    // user speaks, so that the user's echo of it lands well inside the two-second window.
    test::FakeSpeechServer speechServer;
    speechServer.expectDirect("test-key");
    speechServer.expectLanguage(QStringLiteral("en"));
    // operator[] inserts false for a socket not seen before, so each socket acts on its first loud
    // chunk only.
    std::map<int, bool> heard;
    int themSocket = -1;
    int meSocket = -1;
    speechServer.setAudioHandler([&](int socket, const QByteArray& pcm) {
        // Quiet chunks and every chunk after a socket's first loud one are ignored, so each branch
        // below runs at most once per socket.
        if (heard[socket] || test::FakeSpeechServer::rmsLevel(pcm) < kSpeechRms)
            return;
        heard[socket] = true;
        // The first socket to carry speech is taken as THEM's, which holds because THEM is played
        // alone and the mic playback waits until this is set.
        if (themSocket < 0) {
            themSocket = socket;
            return;
        }
        meSocket = socket;
        // THEM's final result goes out only now that ME is heard, so the echo sent 300 ms later
        // falls well inside the pipeline's echo window.
        speechServer.sendResult(themSocket, kThemLine, true, true);
        // The socket is captured by value because the timer fires after this handler has returned.
        // The echo goes before ME's real line, matching the expected order Them, Me, last words.
        QTimer::singleShot(300, &speechServer, [&, socket] {
            speechServer.sendResult(socket, kEchoLine, true, true);
            speechServer.sendResult(socket, kMeLine, true, true);
        });
    });
    // Words still in flight when the session stops.
    speechServer.setCloseStreamHandler([&](int socket) {
        // meSocket stays -1 if the mic was never heard, so no close sends the last words in that
        // case.
        if (socket == meSocket)
            speechServer.sendResult(socket, kLastWords, true, true);
    });

    test::FakeLanguageModelServer modelServer;
    // Requests are told apart by their system prompt: the interpreter prompt gets the user text
    // back with an "[it] " prefix, which the translation checks rely on; any other request gets an
    // empty cue list.
    modelServer.setHandler([](const test::FakeLanguageModelServer::Request& request) {
        if (request.system().startsWith(QStringLiteral("You are a professional real-time interpreter")))
            return test::FakeLanguageModelServer::Reply::completion(QStringLiteral("[it] ") + request.user());
        return test::FakeLanguageModelServer::Reply::completion(QStringLiteral("{\"cues\":[]}"));
    });

    ServiceEndpoints endpoints;
    endpoints.openRouter = modelServer.url();
    endpoints.deepgram = speechServer.baseUrl();

    QStringList statuses, errors;
    std::vector<Utterance> utterances;
    std::vector<TranslatedUtterance> translations;
    CaptureState lastState;
    std::weak_ptr<MeetingPipeline> weakPipeline;

    // The final-utterance callback reaches the pipeline through a weak_ptr. Once the pipeline is
    // gone the lock fails and the result is dropped. The coroutine takes its arguments by value
    // because its frame outlives this callback's references.
    auto engine = std::make_shared<DeepgramEngine>(
        ProxyRoute::directKey(QStringLiteral("test-key")), QStringLiteral("en"), endpoints,
        DeepgramEngine::Callbacks{
            [&](Speaker speaker, const QString& text) {
                // As the session does: each final utterance goes back into the pipeline.
                if (auto pipeline = weakPipeline.lock())
                    [](std::shared_ptr<MeetingPipeline> p, Speaker s, QString t) -> QCoro::Task<> {
                        co_await p->handleFinalUtterance(s, t);
                    }(pipeline, speaker, text);
            },
            {},
            [&](const Error& error) { errors.append(error.description); },
            {},
            {}});
    // Each call builds a separate client against the fake model server, so the two model slots of
    // the pipeline never share one.
    auto model = [&] {
        return std::make_shared<LLMClient>(LLMProvider::OpenRouter,
                                           ProxyRoute::directKey(QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey)),
                                           QStringLiteral("openai/gpt-4o-mini"), endpoints);
    };
    MeetingPipeline::Options options;
    options.translationEnabled = true;
    options.translationLanguage = QStringLiteral("Italian");
    MeetingPipeline::Callbacks callbacks;
    callbacks.onStatus = [&](const QString& s) { statuses.append(s); };
    callbacks.onError = [&](const Error& e) { errors.append(e.description); };
    callbacks.onUtterance = [&](const Utterance& u) { utterances.push_back(u); };
    callbacks.onTranslation = [&](const TranslatedUtterance& t) { translations.push_back(t); };
    callbacks.onCaptureState = [&](const CaptureState& s) { lastState = s; };
    auto captures = std::make_shared<PulseCaptureFactory>();
    auto pipeline = MeetingPipeline::create(engine, model(), model(), options, callbacks, captures);
    // Set after create and before start, so no engine result can arrive while the weak pointer is
    // still empty.
    weakPipeline = pipeline;

    // Collects log lines during the session. The echo check after the stop searches them.
    test::ConsoleCapture console;
    test::run(pipeline->start());
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Starting audio capture…"),
                                     QStringLiteral("Listening (mic + system audio)")}));
    EXPECT_EQ(lastState, (CaptureState{true, true, true}));

    auto them = test::playInto(QStringLiteral("speakers"), speech.path);
    // The mic is only played once THEM's socket is known. Starting both together would break the
    // rule that the first loud socket is THEM's.
    ASSERT_TRUE(test::waitUntil([&] { return themSocket >= 0; }, 60s)) << "no speech heard from THEM";
    auto me = test::playInto(QStringLiteral("mic"), speech.path);
    // Two utterances means THEM's line and ME's real line were accepted. The echo between them
    // must not count.
    ASSERT_TRUE(test::waitUntil([&] { return utterances.size() >= 2; }, 60s)) << "no ME utterance";
    // Both players must finish before the stop, or the fake server could still be receiving speech
    // while streams close.
    ASSERT_TRUE(test::waitUntil([&] { return me->state() == QProcess::NotRunning && them->state() == QProcess::NotRunning; }, 60s));

    // Stopping closes the streams, which makes the close handler send kLastWords on ME's socket
    // before the stop completes.
    test::run(pipeline->stop());

    EXPECT_GE(meSocket, 0);
    // Three, not four: the echo line must be missing from the utterances.
    ASSERT_EQ(utterances.size(), 3u);
    EXPECT_EQ(utterances[0].speaker, Speaker::Them);
    EXPECT_EQ(utterances[0].text, kThemLine);
    EXPECT_EQ(utterances[1].speaker, Speaker::Me);
    EXPECT_EQ(utterances[1].text, kMeLine);
    EXPECT_EQ(utterances[2].speaker, Speaker::Me);
    EXPECT_EQ(utterances[2].text, kLastWords);
    const QStringList echoLines = console.lines().filter(QStringLiteral("[Pipeline] echo dropped"));
    ASSERT_EQ(echoLines.size(), 1);
    EXPECT_TRUE(echoLines[0].contains(QStringLiteral("ME=\"we should ship the release friday\"")));

    // Everything said before the stop is in the store, and translated in order.
    EXPECT_EQ(pipeline->transcript().appendedCount(), 3);
    ASSERT_EQ(translations.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(translations[i].originalText, utterances[i].text);
        EXPECT_EQ(translations[i].translatedText, QStringLiteral("[it] ") + utterances[i].text);
    }
    // Any request the fake speech service refused, such as a wrong key or language, is printed
    // with the failure.
    EXPECT_TRUE(speechServer.rejections().isEmpty()) << speechServer.rejections().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(modelServer.problems().isEmpty()) << modelServer.problems().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST(PipelineEndToEnd, MeetingAudioComesBackAfterTheSoundServerRestarts)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    test::DefaultDevicesRestorer restoreDevices;
    QStringList statuses, errors, ended;
    CaptureState lastState;
    MeetingPipeline::Callbacks callbacks;
    callbacks.onStatus = [&](const QString& s) { statuses.append(s); };
    callbacks.onError = [&](const Error& e) { errors.append(e.description); };
    callbacks.onErrorEnded = [&](const Error& e) { ended.append(e.description); };
    callbacks.onCaptureState = [&](const CaptureState& s) { lastState = s; };
    auto captures = std::make_shared<PulseCaptureFactory>();
    auto pipeline = MeetingPipeline::create(std::make_shared<test::FakeTranscriptionEngine>(),
                                            std::make_shared<test::ScriptedLanguageModel>(), nullptr, {}, callbacks,
                                            captures);
    test::run(pipeline->start());
    ASSERT_EQ(lastState, (CaptureState{true, true, true}));
    // The microphone drops and comes back with the server too; only the meeting audio is looked at here.
    const auto audioErrors = [&] {
        QStringList list;
        for (const QString& e : errors) {
            if (!e.startsWith(QStringLiteral("Microphone")))
                list.append(e);
        }
        return list;
    };

    // The server stays down a while: the loss is reported, the quiet retries fail (the sound server's own
    // words about them reach the log only), and one after the server is back finds it.
    const QString lost =
        QStringLiteral("Meeting audio capture stopped (output device changed or sound server restarted). Reconnecting…");
    // The loss of the sound server must lead to exactly one meeting-audio error, however many
    // reconnection attempts follow.
    test::stopSoundServer();
    ASSERT_TRUE(test::waitUntil([&] { return !audioErrors().isEmpty(); }, 30s));
    // The predicate never holds, so this just runs the event loop for 2.5 s, giving the quiet
    // retries time to fail without adding errors.
    test::waitUntil([] { return false; }, 2500ms);
    EXPECT_EQ(audioErrors(), QStringList{lost}) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(lastState.systemActive);
    // Either status is accepted, since the microphone may or may not still be active while the
    // server is down.
    EXPECT_TRUE(statuses.contains(QStringLiteral("Listening (mic only)")) ||
                statuses.contains(QStringLiteral("No audio source available")))
        << statuses.join(QLatin1Char('|')).toStdString();
    test::startSoundServer();
    // The reconnection is seen through a status, not an error, so the error list must still hold
    // only the one loss.
    ASSERT_TRUE(test::waitUntil([&] { return statuses.contains(QStringLiteral("Meeting audio reconnected")); }, 60s))
        << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(audioErrors(), QStringList{lost}) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lastState.systemActive);
    // The loss is reported through onErrorEnded once meeting audio is back.
    EXPECT_TRUE(ended.contains(lost)); // the loss shown is withdrawn
    test::run(pipeline->stop());
}
