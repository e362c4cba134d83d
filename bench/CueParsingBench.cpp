// Reading a cue reply: extracting the JSON from a reply that may carry a code fence or prose, decoding
// it and keeping the usable cues. A typical reply has a few cues; a 20 kB reply is far past what the
// cue prompt asks for. The baseline is Qt's JSON reader alone on the same 20 kB of JSON, so the
// ratio shows what extraction and checking add to it.
#include "engine/cues/SuggestionEngine.h"
#include "platform/Logging.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

const QString kTypicalReply = QStringLiteral(
    R"({"cues":[{"kind":"question","text":"Which of the three regions goes live first in March?"},)"
    R"({"kind":"move","text":"Tie the pilot to the legal sign-off date","script":"Before we lock March, )"
    R"(I'd like us to agree that the pilot starts the week legal signs off, not before. That keeps the )"
    R"(scope honest and gives your team a clean date to plan the rollout around."},)"
    R"({"kind":"question","text":"What happens to the budget if the vendor slips by a quarter?"}]})");

QString cueJson(int index)
{
    return QStringLiteral(R"({"kind":"move","text":"Point %1: anchor the rollout on the signed scope",)"
                          R"("script":"I'd like to come back to point %1. If we agree the scope today, the )"
                          R"(team can plan around a fixed date and we avoid another round of estimates."})")
        .arg(index);
}

// About 20 kB: prose, a fenced block tagged json with many cues, and prose after it.
QString largeReply()
{
    QString body = QStringLiteral("Here are the cues you asked for:\n```json\n{\"cues\":[");
    for (int i = 0; body.size() < 20000 - 60; ++i) {
        if (i > 0)
            body += QLatin1Char(',');
        body += cueJson(i);
    }
    body += QStringLiteral("]}\n```\nLet me know if you need more.");
    return body;
}

QString largeProse()
{
    return QStringLiteral("You could ask them which region goes first and what the budget is. ").repeated(300);
}

void BM_ParseTypicalReply(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SuggestionEngine::parseCues(kTypicalReply));
    state.counters["cues"] = static_cast<double>(SuggestionEngine::parseCues(kTypicalReply).size());
}
BENCHMARK(BM_ParseTypicalReply)->Unit(benchmark::kMicrosecond);

void BM_ParseLargeReply(benchmark::State& state)
{
    const QString reply = largeReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(SuggestionEngine::parseCues(reply));
    state.counters["bytes"] = static_cast<double>(reply.toUtf8().size());
    state.counters["cues"] = static_cast<double>(SuggestionEngine::parseCues(reply).size());
}
BENCHMARK(BM_ParseLargeReply)->Unit(benchmark::kMicrosecond);

// The failure path: no JSON at all, so the whole reply is searched and the failure logged.
void BM_ParseLargeProse(benchmark::State& state)
{
    const QString reply = largeProse();
    setConsoleSink([](const QString&) {});
    for (auto _ : state)
        benchmark::DoNotOptimize(SuggestionEngine::parseCues(reply));
    setConsoleSink({});
    state.counters["bytes"] = static_cast<double>(reply.toUtf8().size());
}
BENCHMARK(BM_ParseLargeProse)->Unit(benchmark::kMicrosecond);

void BM_BaselineQtJsonReaderOnly(benchmark::State& state)
{
    const QByteArray json = SuggestionEngine::extractJSON(largeReply()).toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(json));
    state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_BaselineQtJsonReaderOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
