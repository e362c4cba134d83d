// Opening the control window with a real AppState (construct, lay out, first paint offscreen) and switching
// its tabs (old page destroyed, new one made, laid out and painted). Switching to the session tab while it
// holds 300 and 3,000 lines must stay under 30 ms: the transcript's rows cost only what is visible.
#include "bench/BenchAppState.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/RootView.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "records/SessionStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;
using bench::RecordingFactory;

// Member order matters: the temporary directory is made before the store that lives inside it, and
// the state is destroyed first, before the store it holds a raw pointer to.
struct BenchState {
    QTemporaryDir dir;
    SessionStore store{dir.filePath(QStringLiteral("sessions"))};
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    std::unique_ptr<AppState> state;

    BenchState()
    {
        AppStateServices services;
        services.settings =
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<EmptyKeyStore>();
        services.recognizerFactory = std::make_shared<NoRecognizers>();
        services.sessionStore = &store;
        services.sessionFactory = factory;
        state = std::make_unique<AppState>(std::move(services));
        // Marks onboarding as done before any window is built from this state.
        state->settings()->setOnboardingCompleted(true);
        // Lets events posted while the state was being built run before any timing starts.
        QCoreApplication::processEvents();
    }
};

// Each timed pass builds the window, shows it and renders it with grab(); only hiding is left out
// of the time, while the window's destruction at the end of the pass is timed.
void BM_OpenControlWindow(benchmark::State& bench)
{
    BenchState fixture;
    for (auto _ : bench) {
        ControlWindow window(*fixture.state);
        window.show();
        const QPixmap firstPaint = window.grab();
        // Feeding the pixmap's cache key to DoNotOptimize keeps the render from being dropped.
        benchmark::DoNotOptimize(firstPaint.cacheKey());
        bench.PauseTiming();
        window.hide();
        bench.ResumeTiming();
    }
}
// Five repetitions, with only their aggregates (mean, median, spread) reported.
BENCHMARK(BM_OpenControlWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SwitchTab(benchmark::State& bench)
{
    BenchState fixture;
    ControlWindow window(*fixture.state);
    window.show();
    QCoreApplication::processEvents();
    ControlView* view = window.rootView()->controlView();
    // Starts at index 1 and wraps around, so with four tabs the visits go 1, 2, 3, 0, 1, and no
    // two passes in a row target the same tab.
    std::size_t next = 1;
    for (auto _ : bench) {
        view->goTo(kAllControlTabs[next]);
        next = (next + 1) % kAllControlTabs.size();
        // Deletes the page that was dropped with deferred deletion now, so its destruction falls
        // inside the timed pass, then runs pending layouts before the render.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPixmap painted = window.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(BM_SwitchTab)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

namespace {

// Back to the session tab from another one, with `lines` lines in the running session's transcript: the
// new page is made, laid out and painted.
void BM_SwitchToSessionTab(benchmark::State& bench)
{
    BenchState fixture;
    AppState& state = *fixture.state;
    // Starting the session makes the factory build a pipeline and record its callbacks, which the
    // loop below uses to fill the transcript.
    state.session()->startSession();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString words = QStringLiteral("a line of the meeting that is long enough to wrap inside its bubble, %1");
    for (int i = 0; i < bench.range(0); ++i)
        fixture.factory->session.onUtterance(Utterance::make(i % 3 ? Speaker::Them : Speaker::Me, words.arg(i), now));
    ControlWindow window(state);
    window.show();
    QCoreApplication::processEvents();
    ControlView* view = window.rootView()->controlView();
    std::vector<double> switchMs;
    for (auto _ : bench) {
        // The move away to the settings tab, and a full event pass, stay outside the measured
        // time.
        bench.PauseTiming();
        view->goTo(ControlTab::Settings);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        bench.ResumeTiming();
        // A separate timer records each switch so that the median and worst case can be taken
        // after sorting; with 30 passes the median is sorted entry 15.
        QElapsedTimer timer;
        timer.start();
        view->goTo(ControlTab::Session);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPixmap painted = window.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        switchMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(switchMs.begin(), switchMs.end());
    bench.counters["median_ms"] = switchMs.empty() ? 0.0 : switchMs[switchMs.size() / 2];
    bench.counters["worst_ms"] = switchMs.empty() ? 0.0 : switchMs.back();
    bench.counters["lines"] = state.transcript()->count();
    // Clears the session before stopping it, then runs the loop in 10 ms slices until finalizing
    // ends.
    state.clearSession();
    state.session()->stopSession();
    while (state.session()->isFinalizing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
BENCHMARK(BM_SwitchToSessionTab)->Arg(0)->Arg(300)->Arg(3000)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace
