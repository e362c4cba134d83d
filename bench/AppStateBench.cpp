// Appending one final utterance through the application state: a transcript of 2,000 lines must cost
// the same as an empty one (one row insert, no copy of the list).
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "records/SessionStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;
using bench::RecordingFactory;

void BM_AppendUtteranceThroughTheState(benchmark::State& bench)
{
    QTemporaryDir dir;
    SessionStore store(dir.path());
    auto factory = std::make_shared<RecordingFactory>();
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    services.keyStore = std::make_shared<EmptyKeyStore>();
    services.recognizerFactory = std::make_shared<NoRecognizers>();
    services.sessionFactory = factory;
    services.sessionStore = &store;
    AppState state(std::move(services));
    state.startSession();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < bench.range(0); ++i)
        factory->session.onUtterance(Utterance::make(Speaker::Them, QStringLiteral("earlier line %1").arg(i), now));
    const Utterance next = Utterance::make(Speaker::Me, QStringLiteral("one more line of the meeting"), now);
    for (auto _ : bench)
        factory->session.onUtterance(next);
    bench.counters["lines_at_end"] = static_cast<double>(state.transcript()->count());

    // Ends the session without a debrief or a file.
    state.clearSession();
    state.stopSession();
    while (state.session()->isFinalizing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
// A fixed number of appends, so both runs grow the transcript by the same amount.
BENCHMARK(BM_AppendUtteranceThroughTheState)->Arg(0)->Arg(2000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
