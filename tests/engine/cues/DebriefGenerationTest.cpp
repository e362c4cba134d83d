/*
 * Checks generateSummary against a fake OpenRouter server: what request it sends, how it decodes
 * the reply and what it writes to the console along the way. The fixture points an LLMClient at
 * the fake server's URL and key. generate() runs one summary in English with an optional brief and
 * turns a failed Result into std::nullopt. Each test then compares that outcome with
 * server.requests() and the captured console lines.
 */
#include "engine/cues/DebriefGeneration.h"

#include "engine/cues/Prompts.h"
#include "engine/llm/LLMClient.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using Server = test::FakeLanguageModelServer;

namespace {

class DebriefGenerationTest : public ::testing::Test {
protected:
    DebriefGenerationTest()
    {
        ServiceEndpoints endpoints;
        endpoints.openRouter = server.url();
        client = std::make_unique<LLMClient>(LLMProvider::OpenRouter,
                                             ProxyRoute::directKey(QString::fromLatin1(Server::kOpenRouterKey)),
                                             QStringLiteral("openai/gpt-4.1-mini"), endpoints);
    }

    std::optional<SessionSummary> generate(QList<Utterance> transcript, std::optional<QString> brief = std::nullopt)
    {
        Result<SessionSummary> summary =
            test::run(generateSummary(std::move(transcript), *client, QStringLiteral("English"), std::move(brief)));
        if (!summary)
            return std::nullopt;
        return std::move(summary).value();
    }

    // Both utterances share one timestamp. Only their speakers and texts are expected in the
    // request.
    static QList<Utterance> transcript()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return {Utterance::make(Speaker::Me, QStringLiteral("Can we ship in May?"), now),
                Utterance::make(Speaker::Them, QStringLiteral("Only with a smaller scope."), now)};
    }

    Server server;
    std::unique_ptr<LLMClient> client;
};

} // namespace

TEST_F(DebriefGenerationTest, SendsTheWholeTranscriptAndDecodesTheReply)
{
    // The reply starts with 350 characters of prose. Because the logged excerpt is cut at 300
    // characters, it ends inside this preamble and never reaches the fenced JSON. The decoder
    // still has to find the JSON behind the prose.
    const QString preamble = QStringLiteral("é").repeated(350);
    server.enqueue(Server::Reply::completion(
        preamble + QStringLiteral("\n```json\n{\"overall\":\"Scope traded for date.\",\"language\":\"German\","
                                  "\"decisions\":[\"ship a smaller scope in May\"]}\n```")));
    test::ConsoleCapture console;
    const auto summary = generate(transcript(), QStringLiteral("Agree a launch date"));

    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->overall, QStringLiteral("Scope traded for date."));
    EXPECT_EQ(summary->decisions, QStringList{QStringLiteral("ship a smaller scope in May")});
    // The reply says "German", but the summary keeps the language it was asked for.
    EXPECT_EQ(summary->language, QStringLiteral("English"));

    ASSERT_EQ(server.requests().size(), 1);
    const Server::Request request = server.requests().first();
    // Each utterance becomes one "ME: " or "THEM: " line. The lines are joined by line feeds, with
    // none after the last.
    EXPECT_EQ(request.user(), QStringLiteral("ME: Can we ship in May?\nTHEM: Only with a smaller scope."));
    // The system prompt is the debrief prompt built from the requested language and the brief,
    // here "Agree a launch date".
    EXPECT_EQ(request.system(), buildDebriefPrompt(QStringLiteral("English"), QStringLiteral("Agree a launch date")));
    EXPECT_EQ(request.maxTokens(), 2000);
    // On success exactly one line is logged, holding the raw excerpt.
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[Summary] raw response (first 300 chars): ") + preamble.left(300)});
}

TEST_F(DebriefGenerationTest, EmptyTranscriptAsksNothing)
{
    test::ConsoleCapture console;
    // An empty transcript returns no summary before any request is made or any line is logged.
    EXPECT_FALSE(generate({}).has_value());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(DebriefGenerationTest, FailuresYieldNoDebriefAndSayWhy)
{
    {
        server.enqueue(Server::Reply::error(500, "upstream down"));
        test::ConsoleCapture console;
        EXPECT_FALSE(generate(transcript()).has_value());
        // An HTTP failure yields no summary. It logs one line carrying the client's error
        // description, which holds the provider, the status and the body.
        EXPECT_EQ(console.lines(), QStringList{QStringLiteral("[Summary] generation failed: OpenRouter 500: upstream down")});
    }
    {
        // A reply with no JSON logs three lines in order: the raw excerpt, the decoder's failure
        // together with the text it tried to decode, and the generation failure.
        server.enqueue(Server::Reply::completion(QStringLiteral("Sorry, I cannot summarise this.")));
        test::ConsoleCapture console;
        EXPECT_FALSE(generate(transcript()).has_value());
        const QStringList lines = console.lines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], QStringLiteral("[Summary] raw response (first 300 chars): Sorry, I cannot summarise this."));
        EXPECT_EQ(lines[1], QStringLiteral("[SessionSummary] decode failed. Extracted JSON was:\n"
                                           "Sorry, I cannot summarise this."));
        EXPECT_TRUE(lines[2].startsWith(QLatin1String("[Summary] generation failed: "))) << lines[2].toStdString();
    }
}

TEST_F(DebriefGenerationTest, OneUtteranceIsOneLine)
{
    // "{}" still decodes. Each field keeps its default except language, which comes from the
    // request, not the reply.
    server.enqueue(Server::Reply::completion(QStringLiteral("{}")));
    const auto summary = generate({Utterance::make(Speaker::Me, QStringLiteral("Hello."), QDateTime())});
    ASSERT_TRUE(summary.has_value());
    SessionSummary empty;
    empty.language = QStringLiteral("English");
    EXPECT_EQ(*summary, empty); // every field at its default
    // A single utterance gives a single line with no line feed after it.
    EXPECT_EQ(server.requests().first().user(), QStringLiteral("ME: Hello."));
}
