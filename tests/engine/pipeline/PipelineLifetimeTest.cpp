// A session dropped while its cue request is still out, with the real client against the fake
// provider. Runs in a process of its own: the leak checker at exit is half of the test, since a
// request whose client died with the session never resumes and its frames would stay behind.

#include "engine/MeetingPipeline.h"
#include "engine/llm/LLMClient.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeLanguageModelServer.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakeLanguageModelServer;

namespace {

const QString kCueReply = QStringLiteral(R"({"cues":[{"kind":"question","text":"Which budget applies?"}]})");

struct Session {
    Session()
    {
        ServiceEndpoints endpoints;
        endpoints.openRouter = endpoints.anthropic = server.url();
        client = std::make_shared<LLMClient>(LLMProvider::OpenRouter,
                                             ProxyRoute::directKey(QString::fromLatin1(Server::kOpenRouterKey)),
                                             QStringLiteral("test/model"), endpoints);
        MeetingPipeline::Options options;
        options.pace = SuggestionPace::Frequent;
        MeetingPipeline::Callbacks callbacks;
        callbacks.onSuggestion = [this](const Suggestion& s) { cues.append(s.text); };
        callbacks.onError = [this](const Error& e) { errors.append(e.description); };
        pipeline = MeetingPipeline::create(std::make_shared<test::FakeTranscriptionEngine>(), client, nullptr,
                                           options, callbacks, captures, clock);
        test::run(pipeline->start());
    }

    Server server;
    ManualClock clock;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<LLMClient> client;
    std::shared_ptr<MeetingPipeline> pipeline;
    QStringList cues;
    QStringList errors;
};

} // namespace

TEST(PipelineLifetime, RequestInFlightKeepsItsClientUntilTheReplyThenEndsClean)
{
    enum class Trigger { Automatic, Reword };
    for (const Trigger trigger : {Trigger::Automatic, Trigger::Reword}) {
        Session s;
        // The provider answers only once the session is gone.
        s.server.enqueue(Server::Reply::completion(kCueReply).after(400ms));
        std::optional<QCoro::Task<std::optional<Suggestion>>> reworded;
        if (trigger == Trigger::Automatic) {
            test::run(s.pipeline->handleFinalUtterance(
                Speaker::Them, QStringLiteral("We should settle the budget for the next quarter before Friday.")));
            s.clock.advance(2s); // past the debounce: the automatic request goes out
        } else {
            reworded.emplace(s.pipeline->suggestionEngine().reword(
                Suggestion::make(CueKind::Question, QStringLiteral("Ask about the budget"), std::nullopt,
                                 s.clock.wallNow())));
        }
        ASSERT_TRUE(test::waitUntil([&] { return s.server.requests().size() == 1; }));

        test::run(s.pipeline->stop());
        s.pipeline.reset();
        const std::weak_ptr<LLMClient> client = s.client;
        s.client.reset();
        EXPECT_FALSE(client.expired()) << "the running request owns its client";

        ASSERT_TRUE(test::waitUntil([&] { return client.expired(); }, 10s)) << "the request never ended";
        EXPECT_TRUE(s.cues.isEmpty());
        EXPECT_TRUE(s.errors.isEmpty());
        if (reworded) {
            ASSERT_TRUE(reworded->isReady());
            // Rewording touches no session state, so its answer still arrives.
            const std::optional<Suggestion> answer = test::run(std::move(*reworded));
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->text, QStringLiteral("Which budget applies?"));
        }
        EXPECT_TRUE(s.server.problems().isEmpty()) << s.server.problems().join(u'\n').toStdString();
    }
}
