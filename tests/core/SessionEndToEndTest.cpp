// A whole session with nothing faked inside the program: AppState with keys for both services
// pointing at the fake speech service and the fake language-model server; the real PulseAudio
// server of the tests plays speech for both sides through the real captures; the debrief, the
// session file and the PDF report end on disk and are read back.
#include "tests/core/AppStateFixture.h"

#include "tests/support/AudioFixtures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeSpeechServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poppler-qt6.h>

#include <gtest/gtest.h>

#include <map>

using namespace ostrevane;
using namespace std::chrono_literals;
using Reply = test::FakeLanguageModelServer::Reply;
using Request = test::FakeLanguageModelServer::Request;

namespace {

// The fake speech service answers the first socket that carries speech with kThemLine and the
// second with kMeLine. run() plays into the speakers first, so the THEM line must be the first one
// saved.
const QString kThemLine = QStringLiteral("our budget for the pilot is forty thousand");
const QString kMeLine = QStringLiteral("could we start the pilot in March");
// The overall of the successful debrief. The first test looks for it in the session's summary, in
// the saved session's summary object and in the PDF text.
const QString kVerdict = QStringLiteral("A crisp negotiation that settled the pilot budget.");

// Puts `overall` into a fixed debrief object whose sections are all filled. QString::arg
// substitutes %1 as it is, with no JSON escaping, so `overall` must hold no quote or backslash for
// the reply to stay valid JSON.
QString debriefJson(const QString& overall)
{
    return QStringLiteral(R"({"overall":"%1","narrative":"They met, they agreed.","keyMoments":[{"speaker":"THEM",)"
                          R"("quote":"budget is forty thousand","significance":"set the frame"}],"topics":["pilot"],)"
                          R"("decisions":["start in March"],"actionItems":["send the plan"],)"
                          R"("contributions":{"me":["asked about March"],"them":["named the budget"]},)"
                          R"("userParticipation":{"strongMoments":["the March question"],"missedOpportunities":[]}})")
        .arg(overall);
}

// Wires one AppState to both fake servers and to the sound server's real captures, and run() takes
// it from Start to a finished stop. Because state is declared last, it is destroyed first, before
// the servers its clients talk to.
struct Session {
    // With debriefFails set, the debrief request gets HTTP 503 instead of the JSON debrief. That
    // is the path the second test checks.
    explicit Session(bool debriefFails)
    {
        // The same key is set on the AppState after make(), and "en" matches the seeded
        // meetingLanguage=English. The first test checks that the service recorded no rejections.
        speech.expectDirect("test-deepgram-key");
        speech.expectLanguage(QStringLiteral("en"));
        // Each socket gets exactly one final result, sent the first time a buffer's RMS reaches
        // 0.02. Silence and every later buffer on that socket are ignored. For example, the
        // speakers' socket is heard first, heard.size() is then 1 and it gets kThemLine; the mic's
        // socket makes the size 2 and gets kMeLine.
        speech.setAudioHandler([this](int socket, const QByteArray& pcm) {
            if (heard.count(socket) || test::FakeSpeechServer::rmsLevel(pcm) < 0.02)
                return;
            heard[socket] = true;
            speech.sendResult(socket, heard.size() == 1 ? kThemLine : kMeLine, true, true);
        });
        // Requests are told apart by the start of their system prompt: debrief, then interpreter,
        // then the copilot's answer. What is left is a cue request. A rewording is recognized by
        // its user text or its 400-token limit and gets a different question, so run() can see the
        // reworded cue replace the first.
        models.setHandler([this, debriefFails](const Request& request) {
            const QString system = request.system();
            if (system.startsWith(QStringLiteral("You are a senior meeting analyst")))
                return debriefFails ? Reply::error(503, "overloaded") : Reply::completion(debriefJson(kVerdict));
            // Echoing the user text behind a tag gives one translation per final line, so two
            // lines yield exactly two translations.
            if (system.startsWith(QStringLiteral("You are a professional real-time interpreter")))
                return Reply::completion(QStringLiteral("[it] ") + request.user());
            if (system.startsWith(QStringLiteral("You are a meeting copilot. The user is IN a live conversation")))
                return Reply::completion(QStringLiteral("Forty thousand for the pilot."));
            if (request.user().contains(QStringLiteral("Rephrase")) || request.maxTokens() == 400)
                return Reply::completion(QStringLiteral(R"({"cues":[{"kind":"question","text":"Which month suits you best?"}]})"));
            return Reply::completion(QStringLiteral(R"({"cues":[{"kind":"question","text":"Is the budget fixed?"}]})"));
        });
        f.captures = nullptr; // the sound server's own captures
        ServiceEndpoints endpoints;
        endpoints.openRouter = models.url();
        endpoints.anthropic = models.url();
        endpoints.deepgram = speech.baseUrl();
        f.endpoints = endpoints;
        // translationEnabled sends every final line to the interpreter prompt, which is why run()
        // waits for two translations. meetingLanguage=English is what makes "en" the expected
        // language.
        f.seed("meetingLanguage=English\ntranslationEnabled=true\ntranslationLanguage=Italian\n"
               "suggestionPace=frequent\nmeetingTopic=Pilot budget\n");
        state = f.make();
        // The OpenRouter key is the fake server's own constant. The Deepgram key is the one the
        // speech service was told to expect.
        state->keys()->setOpenRouterKey(QString::fromLatin1(test::FakeLanguageModelServer::kOpenRouterKey));
        state->keys()->setDeepgramKey(QStringLiteral("test-deepgram-key"));
    }

    // The order matters: the speakers' clip is played and its line awaited before the mic's clip
    // starts, so the sockets are heard in the order that maps kThemLine to THEM and kMeLine to ME.
    void run()
    {
        AppState& s = *state;
        const test::SpeechFixture& voice = test::speechFixture(48000, 1);
        s.session()->startSession();
        ASSERT_TRUE(s.session()->isRunning());
        // This status text is what the controller shows once both captures are active. Playing
        // before it appears could send speech to a capture that has not started.
        ASSERT_TRUE(test::waitUntil([&] { return s.session()->status() == QStringLiteral("Listening (mic + system audio)"); }, 30s))
            << s.session()->status().toStdString();

        auto them = test::playInto(QStringLiteral("speakers"), voice.path);
        ASSERT_TRUE(test::waitUntil([&] { return s.transcript()->items().size() == 1; }, 60s));
        auto me = test::playInto(QStringLiteral("mic"), voice.path);
        ASSERT_TRUE(test::waitUntil([&] { return s.transcript()->items().size() == 2; }, 60s));
        ASSERT_TRUE(test::waitUntil([&] { return s.translations()->items().size() == 2; }, 30s));

        // The first cue asked for is the fallback question. Rewording it must empty rewordingIDs
        // and remove that exact cue from the list, since the reply carries a different text.
        s.cueNow();
        ASSERT_TRUE(test::waitUntil([&] { return !s.suggestions()->items().isEmpty(); }, 30s));
        const Suggestion cue = s.suggestions()->items().first();
        s.cues()->reword(cue);
        ASSERT_TRUE(test::waitUntil([&] { return s.cues()->rewordingIDs().isEmpty() && !s.suggestions()->items().contains(cue); }, 30s));
        // The copilot prompt answers the question, and the answer must land on top of the list as
        // an Answer cue with the server's text.
        s.askQuestion(QStringLiteral("what budget did they name?"));
        ASSERT_TRUE(test::waitUntil([&] { return !s.cues()->isAsking(); }, 30s));
        ASSERT_FALSE(s.suggestions()->items().isEmpty());
        EXPECT_EQ(s.suggestions()->items().first().kind, CueKind::Answer);
        EXPECT_EQ(s.suggestions()->items().first().text, QStringLiteral("Forty thousand for the pilot."));
        // Both playback processes must have ended before the stop, so all the speech has been
        // played.
        ASSERT_TRUE(test::waitUntil([&] { return me->state() == QProcess::NotRunning && them->state() == QProcess::NotRunning; }, 60s));

        s.session()->stopSession();
        // Finishing covers the debrief, the session file and the PDF, hence the long bound.
        ASSERT_TRUE(test::waitUntil([&] { return !s.session()->isFinalizing(); }, 180s));
    }

    test::FakeSpeechServer speech;
    test::FakeLanguageModelServer models;
    std::map<int, bool> heard;
    test::AppStateFixture f;
    std::unique_ptr<AppState> state;
};

// A file that cannot be opened is recorded as a non-fatal failure and gives an empty object, so
// the checks that follow fail rather than crash.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Joins the text of every page and simplifies it, so line wraps and runs of spaces in the PDF
// become single spaces. kVerdict.simplified() is compared the same way. A PDF that does not load
// gives an empty string.
QString pdfText(const QString& path)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        return {};
    QString text;
    for (int i = 0; i < document->numPages(); ++i)
        text += document->page(i)->text(QRectF()) + QLatin1Char('\n');
    return text.simplified();
}

} // namespace

TEST(SessionEndToEnd, AWholeSessionEndsAsASessionFileAndAReport)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    test::DefaultDevicesRestorer restoreDevices;
    Session session(false);
    // run() uses ASSERT, which only returns from run() itself. This wrapper stops the test there
    // instead of reading a half-finished session.
    ASSERT_NO_FATAL_FAILURE(session.run());
    AppState& s = *session.state;

    EXPECT_EQ(s.session()->status(), QStringLiteral("Stopped — session saved"));
    EXPECT_FALSE(s.session()->lastErrorText().has_value()) << s.session()->lastErrorText().value_or(QString()).toStdString();
    ASSERT_TRUE(s.session()->lastSummary().has_value());
    EXPECT_EQ(s.session()->lastSummary()->overall, kVerdict);
    ASSERT_TRUE(s.session()->lastSavedSession().has_value());
    ASSERT_TRUE(s.session()->lastSavedPDF().has_value());
    // The session file and its PDF report share a base name.
    EXPECT_EQ(QFileInfo(*s.session()->lastSavedSession()).completeBaseName(), QFileInfo(*s.session()->lastSavedPDF()).completeBaseName());

    const QJsonObject saved = readJson(*s.session()->lastSavedSession());
    const QJsonArray transcript = saved.value(QStringLiteral("transcript")).toArray();
    // Exactly the two final lines are saved, THEM first and then ME, each with the text its socket
    // was sent.
    ASSERT_EQ(transcript.size(), 2);
    EXPECT_EQ(transcript[0].toObject().value(QStringLiteral("speaker")).toString(), QStringLiteral("THEM"));
    EXPECT_EQ(transcript[0].toObject().value(QStringLiteral("text")).toString(), kThemLine);
    EXPECT_EQ(transcript[1].toObject().value(QStringLiteral("speaker")).toString(), QStringLiteral("ME"));
    EXPECT_EQ(transcript[1].toObject().value(QStringLiteral("text")).toString(), kMeLine);
    EXPECT_EQ(saved.value(QStringLiteral("translations")).toArray().size(), 2);
    EXPECT_EQ(saved.value(QStringLiteral("summary")).toObject().value(QStringLiteral("overall")).toString(), kVerdict);
    // The saved cues must include the copilot's answer and at least one question from the cue
    // requests.
    QStringList kinds;
    for (const QJsonValue& cue : saved.value(QStringLiteral("suggestions")).toArray())
        kinds.append(cue.toObject().value(QStringLiteral("kind")).toString());
    EXPECT_TRUE(kinds.contains(QStringLiteral("answer")));
    EXPECT_TRUE(kinds.contains(QStringLiteral("question")));

    EXPECT_TRUE(pdfText(*s.session()->lastSavedPDF()).contains(kVerdict.simplified()));
    // No speech connection was refused for its key or language, and the model server recorded no
    // problem with any request.
    EXPECT_TRUE(session.speech.rejections().isEmpty());
    EXPECT_TRUE(session.models.problems().isEmpty()) << session.models.problems().join(QLatin1Char('\n')).toStdString();
}

TEST(SessionEndToEnd, AFailedDebriefStillSavesTheSessionAndItsReport)
{
    if (!test::pulseAvailable())
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/services/with-test-services)";
    test::DefaultDevicesRestorer restoreDevices;
    Session session(true);
    ASSERT_NO_FATAL_FAILURE(session.run());
    AppState& s = *session.state;

    EXPECT_EQ(s.session()->status(), QStringLiteral("Stopped — session saved"));
    // A failed debrief is reported in lastErrorText, yet the status still says the session was
    // saved.
    EXPECT_EQ(s.session()->lastErrorText(), QStringLiteral("Couldn't generate the debrief (the summary model didn't return a usable "
                                            "answer). Your transcript is saved — see History."));
    EXPECT_FALSE(s.session()->lastSummary().has_value());
    ASSERT_TRUE(s.session()->lastSavedSession().has_value());
    ASSERT_TRUE(s.session()->lastSavedPDF().has_value());
    // Without a debrief, the saved session has no summary key at all, but both transcript lines
    // are still there.
    EXPECT_FALSE(readJson(*s.session()->lastSavedSession()).contains(QStringLiteral("summary")));
    EXPECT_EQ(readJson(*s.session()->lastSavedSession()).value(QStringLiteral("transcript")).toArray().size(), 2);
    // A report is still written, and it is not empty.
    EXPECT_TRUE(QFileInfo(*s.session()->lastSavedPDF()).size() > 0);
}
