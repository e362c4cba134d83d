// The language-model client's own cost on loopback: the request built, sent to a fake provider on
// 127.0.0.1 that answers at once, the reply parsed. The baseline is a bare QNetworkAccessManager
// POST of the same body to the same server, read but not parsed, so the ratio shows what the
// client adds on top of Qt's own HTTP round trip. Reports the median per call.
#include "engine/llm/LLMClient.h"
#include "tests/support/FakeLanguageModelServer.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace ostrevane;
using Server = test::FakeLanguageModelServer;

namespace {

// The text is repeated to reach a realistic prompt size: 26 characters × 40 gives 1,040 for the
// system part and 47 × 30 gives 1,410 for the user part. Both benchmarks send the same text, so
// their bodies match.
const QString kSystem = QStringLiteral("You are a meeting copilot.").repeated(40);
const QString kUser = QStringLiteral("THEM: we can ship in May if the scope shrinks.\n").repeated(30);

// The vector is taken by value and sorted in place. An empty run yields 0. An even count takes the
// upper middle, so 4 samples return the one at index 2.
double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

template <typename Call>
void measure(benchmark::State& state, Call call)
{
    std::vector<double> samples;
    // Each call is timed with steady_clock and reported in seconds through SetIterationTime, which
    // is what UseManualTime reads. The same time is also kept in milliseconds for the median
    // counter.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1000.0);
    }
    state.counters["median_ms"] = medianMs(samples);
}

// OpenRouter, Anthropic and the relay all point at the one fake server, so both routes reach it.
ServiceEndpoints endpointsFor(const Server& server)
{
    ServiceEndpoints endpoints;
    endpoints.openRouter = server.url();
    endpoints.anthropic = server.url();
    endpoints.relay = RelayConfig{server.url(), Server::relaySigningKey()};
    return endpoints;
}

void BM_LLMClientComplete(benchmark::State& state)
{
    // Argument 0 sends the request with the server's key directly; argument 1 sends it through the
    // relay.
    const bool relayed = state.range(0) != 0;
    Server server;
    server.setRecording(false);
    server.setHandler([](const Server::Request&) { return Server::Reply::completion(QStringLiteral("Ask about the budget.")); });
    LLMClient client(LLMProvider::OpenRouter,
                     relayed ? ProxyRoute::proxy() : ProxyRoute::directKey(QString::fromLatin1(Server::kOpenRouterKey)),
                     QStringLiteral("openai/gpt-4.1-mini"), endpointsFor(server));
    measure(state, [&] {
        // waitFor runs the coroutine to completion. An empty string means success. A failed call
        // stops the benchmark with the error text instead of timing an error path.
        const QString failure = QCoro::waitFor([&]() -> QCoro::Task<QString> {
            const Result<QString> reply = co_await client.complete(kSystem, kUser, 700);
            co_return reply.ok() ? QString() : reply.error().description;
        }());
        if (!failure.isEmpty())
            state.SkipWithError(failure.toUtf8().constData());
    });
    state.SetLabel(relayed ? "relay" : "direct key");
}

void BM_BareQtPostBaseline(benchmark::State& state)
{
    Server server;
    server.setRecording(false);
    server.setHandler([](const Server::Request&) { return Server::Reply::completion(QStringLiteral("Ask about the budget.")); });
    LLMClient reference(LLMProvider::OpenRouter, ProxyRoute::directKey(QString::fromLatin1(Server::kOpenRouterKey)),
                        QStringLiteral("openai/gpt-4.1-mini"), endpointsFor(server));
    // The baseline reuses the client's own request and body, built once outside the loop, so only
    // Qt's POST and read are timed.
    const auto prepared = reference.buildRequest(kSystem, kUser, 700, false);
    QNetworkAccessManager network;
    measure(state, [&] {
        QCoro::waitFor([&]() -> QCoro::Task<> {
            // The reply is owned per iteration and deleted when the lambda ends. Its body is read
            // but never parsed.
            std::unique_ptr<QNetworkReply> reply(network.post(prepared->request, prepared->body));
            co_await qCoro(reply.get()).waitForFinished();
            benchmark::DoNotOptimize(reply->readAll());
        }());
    });
}

BENCHMARK(BM_BareQtPostBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_LLMClientComplete)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
