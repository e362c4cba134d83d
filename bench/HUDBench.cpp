// A new cue arriving in a suggestion HUD that already shows eight cards, with 200 transcript lines in the
// state: the HUD's update and relayout. Only the arriving card is made; the others keep their widgets.
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "hud/CueList.h"
#include "hud/HUDView.h"
#include "tests/core/AppStateProbe.h"

#include <QLayout>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;

void settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_NewCueInAFullHUD(benchmark::State& bench)
{
    QTemporaryDir dir;
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    services.keyStore = std::make_shared<EmptyKeyStore>();
    services.recognizerFactory = std::make_shared<NoRecognizers>();
    AppState state(std::move(services));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Utterance> transcript;
    for (int i = 0; i < 200; ++i)
        transcript.append(Utterance::make(i % 2 ? Speaker::Me : Speaker::Them,
                                          QStringLiteral("line %1 of what was said in the meeting so far").arg(i), now));
    AppStateProbe::setTranscript(state, transcript);
    AppStateProbe::setIsRunning(state, true);

    HUDView view(state, [](int) {});
    view.resize(440, 900);
    view.show();
    int made = 0;
    const auto nextCue = [&] {
        ++made;
        return Suggestion::make(made % 3 == 0 ? CueKind::Move : CueKind::Question,
                                QStringLiteral("Ask how the rollout in region %1 will be staffed").arg(made),
                                QStringLiteral("Who owns the rollout in region %1?").arg(made), now);
    };
    for (int i = 0; i < 8; ++i)
        AppStateProbe::prependSuggestion(state, nextCue());
    // Every card open, so that eight full cards are laid out.
    settle();
    for (const Suggestion& cue : state.suggestions()->items())
        view.cueList()->expandCue(cue.id);
    settle();

    for (auto _ : bench) {
        bench.PauseTiming();
        const Suggestion cue = nextCue();
        bench.ResumeTiming();
        AppStateProbe::prependSuggestion(state, cue);
        view.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bench.PauseTiming();
        view.cueList()->expandCue(cue.id);
        settle();
        bench.ResumeTiming();
    }
    bench.counters["cues_at_end"] = static_cast<double>(state.suggestions()->count());
}
BENCHMARK(BM_NewCueInAFullHUD)->Iterations(300)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace
