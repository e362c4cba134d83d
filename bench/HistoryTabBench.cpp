// Opening the history tab over a folder of 1,000 sessions, in the real control window: the listing runs on a
// worker thread, so the GUI thread must stay responsive. The figure that matters is the longest time the GUI
// thread went without turning its event loop from the click on the tab until its rows were made, shown and
// painted (a 1 ms timer measures it); the goal is no pass over 16 ms. The GUI thread's own CPU time in its
// longest pass is reported beside it: on a busy machine the wall time also holds the waits for a CPU. The
// baseline is the same loop with nothing listing.
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/AppSettings.h"
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/HistoryTab.h"
#include "control/RootView.h"
#include "records/SessionStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace ostrevane;

namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'770'000'000, Qt::UTC);

using bench::EmptyKeyStore;
using bench::NoRecognizers;

struct NoSessions final : SessionFactory {
    std::shared_ptr<LanguageModel> makeLanguageModel(const QString&, const SessionKeys&) override { return nullptr; }
    Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot&, MeetingPipeline::Callbacks,
                                                          EngineCallbacks) override
    {
        return Error{QStringLiteral("Bench"), 1, QStringLiteral("no sessions")};
    }
};

// 1,000 sessions of 150 lines, 12 cues and a debrief each, with a report beside every other one.
struct HistoryFolder {
    QTemporaryDir dir;
    SessionStore store{dir.path()};

    HistoryFolder()
    {
        QList<Suggestion> cues;
        for (int c = 0; c < 12; ++c)
            cues.append(Suggestion::make(CueKind::Move, QStringLiteral("Anchor on the three-year price %1").arg(c),
                                         QStringLiteral("Let's talk about the total cost."), kStart.addSecs(c * 60)));
        for (int i = 0; i < 1000; ++i) {
            const QDateTime start = kStart.addSecs(qint64(i) * 7200);
            QList<Utterance> lines;
            for (int l = 0; l < 150; ++l)
                lines.append(Utterance::make(l % 2 ? Speaker::Them : Speaker::Me,
                                             QStringLiteral("Line %1 of a meeting about renewal terms and timing.").arg(l),
                                             start.addSecs(l * 10)));
            SessionSummary summary;
            summary.overall = QStringLiteral("Strong discovery, weak close: pricing stayed open.");
            summary.topics = {QStringLiteral("Pricing"), QStringLiteral("Timeline"), QStringLiteral("Security"),
                              QStringLiteral("Support")};
            const std::optional<QString> json = store.save(start, lines, cues, {}, summary, start.addSecs(1800));
            if (json && i % 2 == 0) {
                QFile pdf(QString(*json).replace(QStringLiteral(".json"), QStringLiteral(".pdf")));
                pdf.open(QIODevice::WriteOnly);
                pdf.write("%PDF-1.4\n");
            }
        }
    }
};

std::unique_ptr<AppState> makeState(const HistoryFolder& folder, const QString& settingsPath)
{
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    services.keyStore = std::make_shared<EmptyKeyStore>();
    services.recognizerFactory = std::make_shared<NoRecognizers>();
    services.sessionFactory = std::make_shared<NoSessions>();
    services.sessionStore = const_cast<SessionStore*>(&folder.store);
    return std::make_unique<AppState>(std::move(services));
}

// The GUI thread's own CPU time: a pass's work, without the time a busy machine kept the thread waiting.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Stall {
    double wallMs = 0; // the longest time between two turns of the loop
    double cpuMs = 0;  // the most CPU time the GUI thread spent between two turns
};

// Turns the event loop until `done`, measuring the gaps between two turns of a 1 ms timer.
template <typename Done>
Stall longestStall(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    tick.start();
    // Waiting for events rather than spinning, so the thread's CPU time is its work only.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The turn that ended the wait counts too.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
    return {double(longest) / 1e6, double(longestCpu) / 1e6};
}

void BM_OpenHistoryTabOver1000Sessions(benchmark::State& bench)
{
    static HistoryFolder folder;
    QTemporaryDir settings;
    auto state = makeState(folder, settings.filePath(QStringLiteral("bench.conf")));
    state->settings()->setOnboardingCompleted(true);
    ControlWindow window(*state);
    window.resize(ControlWindow::kDefaultWidthPx, ControlWindow::kDefaultHeightPx);
    window.show();
    QCoreApplication::processEvents();
    ControlView* view = window.rootView()->controlView();
    // The first opening in a process also pays for loading fonts and styles, whatever the tab shows; it is
    // reported on its own.
    double first = -1;
    double worst = 0;
    std::vector<double> stalls;
    double worstCpu = 0;
    int rows = 0;
    for (auto _ : bench) {
        view->goTo(ControlTab::Session);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        HistoryTab* tab = nullptr;
        int settledTurns = 0;
        // The click arrives as the loop turns; done once the rows are shown and a few more turns (their
        // layout and paint) have run.
        QTimer::singleShot(0, view, [&] {
            view->goTo(ControlTab::History);
            tab = qobject_cast<HistoryTab*>(view->currentPage());
        });
        const Stall measured = longestStall([&] {
            if (!tab || !tab->loaded() || tab->shownRows() != tab->records().size())
                return false;
            return ++settledTurns > 5;
        });
        const double stall = measured.wallMs;
        worstCpu = std::max(worstCpu, measured.cpuMs);
        if (first < 0) {
            first = stall;
        } else {
            worst = std::max(worst, stall);
            stalls.push_back(stall);
        }
        rows = tab ? int(tab->records().size()) : 0;
        bench.SetIterationTime(stall / 1000.0);
    }
    std::sort(stalls.begin(), stalls.end());
    bench.counters["longest_gui_stall_ms"] = worst;
    // Each opening's longest stall, the median of them: a busy machine adds its own stalls to single runs.
    bench.counters["median_opening_stall_ms"] = stalls.empty() ? 0.0 : stalls[stalls.size() / 2];
    bench.counters["first_open_stall_ms"] = first;
    bench.counters["longest_pass_cpu_ms"] = worstCpu;
    bench.counters["rows"] = rows;
}
BENCHMARK(BM_OpenHistoryTabOver1000Sessions)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// Baseline: the same loop, nothing listing.
void BM_IdleLoopStall(benchmark::State& bench)
{
    double worst = 0;
    double worstCpu = 0;
    for (auto _ : bench) {
        QElapsedTimer wait;
        wait.start();
        const Stall measured = longestStall([&] { return wait.elapsed() >= 200; });
        const double stall = measured.wallMs;
        worstCpu = std::max(worstCpu, measured.cpuMs);
        worst = std::max(worst, stall);
        bench.SetIterationTime(stall / 1000.0);
    }
    bench.counters["longest_gui_stall_ms"] = worst;
    bench.counters["longest_pass_cpu_ms"] = worstCpu;
}
BENCHMARK(BM_IdleLoopStall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace
