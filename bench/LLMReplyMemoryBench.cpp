// Peak resident memory of the language-model client given a 400 MB reply (a well-formed completion
// whose text is 400 MB of 'x') and a reply that never ends, from a server on 127.0.0.1 on its own
// thread, against the process at rest just before. The client reads at most its bound and says the
// reply was too large, so each peak should be a few MB whatever the server sends.
#include "bench/GeneratedBodyServer.h"
#include "engine/llm/LLMClient.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <optional>

using namespace ostrevane;
using Server = bench::GeneratedBodyServer;

namespace {

constexpr qint64 kReplyBytes = 400 * 1000 * 1000 / (256 * 1024) * (256 * 1024); // whole pieces, about 400 MB
constexpr double kMB = 1024.0 * 1024.0;

void BM_LLMReplyPeakMemory(benchmark::State& state)
{
    const bool endless = state.range(0) != 0;
    Server server(Server::Body{R"({"id":"gen-bench","choices":[{"index":0,"message":{"role":"assistant","content":")",
                               endless ? -1 : kReplyBytes, R"("},"finish_reason":"stop"}]})",
                               endless ? Server::Framing::UntilClose : Server::Framing::StatedLength,
                               true, "application/json"});
    ServiceEndpoints endpoints;
    endpoints.openRouter = server.url();
    LLMClient client(LLMProvider::OpenRouter, ProxyRoute::directKey(QStringLiteral("bench-key")),
                     QStringLiteral("openai/gpt-4.1-mini"), endpoints);

    for (auto _ : state) {
        const qint64 rest = bench::ResidentMemory::current();
        bench::ResidentMemory::resetPeak();
        QElapsedTimer took;
        took.start();
        const Result<QString> reply = bench::waitFor(client.complete(QStringLiteral("system"), QStringLiteral("user"), 2000));
        state.counters["seconds"] = double(took.elapsed()) / 1000.0;
        state.counters["peak_above_rest_MB"] = double(bench::ResidentMemory::peak() - rest) / kMB;
        state.counters["rest_MB"] = double(rest) / kMB;
        state.counters["reply_MB"] = reply.ok() ? double(reply->size()) / kMB : 0.0;
        state.SetLabel((reply.ok() ? QStringLiteral("read whole") : reply.error().description).toStdString());
    }
}

// Arguments: 0 a 400 MB completion of stated length, 1 a reply without length or end.
BENCHMARK(BM_LLMReplyPeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
