// Opening the control window with a real AppState (construct, lay out, first paint offscreen) and switching
// its tabs (old page destroyed, new one made, laid out and painted).
#include "bench/BenchAppState.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/RootView.h"
#include "records/SessionStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;

struct BenchState {
    QTemporaryDir dir;
    SessionStore store{dir.filePath(QStringLiteral("sessions"))};
    std::unique_ptr<AppState> state;

    BenchState()
    {
        AppStateServices services;
        services.settings =
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<EmptyKeyStore>();
        services.recognizerFactory = std::make_shared<NoRecognizers>();
        services.sessionStore = &store;
        state = std::make_unique<AppState>(std::move(services));
        state->settings()->setOnboardingCompleted(true);
        QCoreApplication::processEvents();
    }
};

void BM_OpenControlWindow(benchmark::State& bench)
{
    BenchState fixture;
    for (auto _ : bench) {
        ControlWindow window(*fixture.state);
        window.show();
        const QPixmap firstPaint = window.grab();
        benchmark::DoNotOptimize(firstPaint.cacheKey());
        bench.PauseTiming();
        window.hide();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_OpenControlWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SwitchTab(benchmark::State& bench)
{
    BenchState fixture;
    ControlWindow window(*fixture.state);
    window.show();
    QCoreApplication::processEvents();
    ControlView* view = window.rootView()->controlView();
    std::size_t next = 1;
    for (auto _ : bench) {
        view->goTo(kAllControlTabs[next]);
        next = (next + 1) % kAllControlTabs.size();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPixmap painted = window.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(BM_SwitchTab)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
