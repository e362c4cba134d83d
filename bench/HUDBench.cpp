// A new cue arriving in a suggestion HUD that already shows eight open cards, with 200 transcript lines
// in the state, in the HUD's real panel. The whole arrival is timed: from the list model's row insert
// until nothing is left to do on the GUI thread (every queued refresh, remeasure, panel fit, deletion
// and the paint), the way a cue reaches the HUD during a meeting. The motion the arrival starts (fades
// and the rows moving down) then runs on its own; one of its frames is timed apart.
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/CueListModel.h"
#include "core/SessionController.h"
#include "hud/CueList.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"

#include <QApplication>
#include <QWindow>
#include <QVariantAnimation>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;
using bench::RecordingFactory;

// Counts every event the GUI thread delivers, and the paints among them.
class EventCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        ++count;
        paints += event->type() == QEvent::Paint;
        passes += event->type() == QEvent::UpdateRequest;
        return false;
    }
    long long count = 0;
    long long paints = 0;
    long long passes = 0; // the window painted
};

// Does what an arrival leaves to do, to the window painted: the window system's events, everything posted
// (queued calls and refreshes, layout requests, remeasures, the update request that paints the window) and
// deferred deletions, until a pass delivers nothing. Timers are left alone: a fade's next frame is not part
// of the arrival.
void drain(EventCounter& events)
{
    long long before = -1;
    while (before != events.count) {
        before = events.count;
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Ends every fade and move in the panel at its end state.
void finishFades(QWidget& panel)
{
    for (QVariantAnimation* fade : panel.findChildren<QVariantAnimation*>())
        fade->setCurrentTime(fade->totalDuration());
}

struct FullHUD {
    FullHUD()
    {
        AppStateServices services;
        services.settings =
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<EmptyKeyStore>();
        services.recognizerFactory = std::make_shared<NoRecognizers>();
        services.sessionFactory = factory;
        state = std::make_unique<AppState>(std::move(services));
        // A running session whose lines and cues the benchmark delivers the way its pipeline does.
        QCoreApplication::processEvents();
        state->session()->startSession();
        if (!state->session()->isRunning())
            qFatal("the benchmark's session did not start");

        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<Utterance> transcript;
        for (int i = 0; i < 200; ++i)
            transcript.append(Utterance::make(i % 2 ? Speaker::Me : Speaker::Them,
                                              QStringLiteral("line %1 of what was said in the meeting so far").arg(i),
                                              now));
        for (const Utterance& line : transcript)
            factory->session.onUtterance(line);

        qApp->installEventFilter(&events);
        controller = std::make_unique<HUDWindowController>(*state, &state->settingsStore());
        controller->showWindow();
        // Shown on the screen before anything is timed: a window not yet exposed paints nothing.
        while (!panel().windowHandle() || !panel().windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 8; ++i)
            factory->session.onSuggestion(nextCue());
        drain(events);
        // Every card open, so that eight full cards are laid out.
        for (const Suggestion& cue : state->suggestions()->items())
            view().cueList()->expandCue(cue.id);
        settle();
    }
    ~FullHUD() { qApp->removeEventFilter(&events); }

    HUDView& view() { return *controller->view(); }
    FloatingHUDPanel& panel() { return *controller->window(); }

    Suggestion nextCue()
    {
        ++made;
        return Suggestion::make(made % 3 == 0 ? CueKind::Move : CueKind::Question,
                                QStringLiteral("Ask how the rollout in region %1 will be staffed").arg(made),
                                QStringLiteral("Who owns the rollout in region %1?").arg(made),
                                QDateTime::currentDateTimeUtc());
    }

    // The last arrival's fade ended and its row opened, the list back to eight open cards.
    void settle()
    {
        finishFades(panel());
        drain(events);
        const QList<Suggestion>& items = state->suggestions()->items();
        for (int i = 0; i < std::min<int>(CueList::kShownCues, static_cast<int>(items.size())); ++i)
            view().cueList()->expandCue(items.at(i).id);
        drain(events);
    }

    QTemporaryDir dir;
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    std::unique_ptr<AppState> state;
    std::unique_ptr<HUDWindowController> controller;
    EventCounter events;
    int made = 0;
};

void BM_CueArrivesInAFullHUD(benchmark::State& bench)
{
    FullHUD hud;
    long long paints = 0;
    long long passes = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const Suggestion cue = hud.nextCue();
        const long long paintsBefore = hud.events.paints;
        const long long passesBefore = hud.events.passes;
        bench.ResumeTiming();
        hud.factory->session.onSuggestion(cue);
        drain(hud.events);
        bench.PauseTiming();
        paints += hud.events.paints - paintsBefore;
        passes += hud.events.passes - passesBefore;
        hud.settle();
        bench.ResumeTiming();
    }
    bench.counters["cues_at_end"] = static_cast<double>(hud.state->suggestions()->count());
    // Widgets painted per arrival: the arrival is timed to its paint.
    bench.counters["paints"] = benchmark::Counter(static_cast<double>(paints), benchmark::Counter::kAvgIterations);
    bench.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CueArrivesInAFullHUD)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One frame of the motion an arrival starts: the new row fading in, the eighth row fading out where it
// stood, the rows between moving down; the panel is painted again.
void BM_MotionFrameInAFullHUD(benchmark::State& bench)
{
    FullHUD hud;
    hud.factory->session.onSuggestion(hud.nextCue());
    drain(hud.events);
    const QList<QVariantAnimation*> motion = hud.panel().findChildren<QVariantAnimation*>();
    if (motion.size() < 2) {
        bench.SkipWithError("the arrival started no fade and move");
        return;
    }
    for (QVariantAnimation* animation : motion)
        animation->pause();
    int step = 0;
    long long paints = 0;
    for (auto _ : bench) {
        const long long paintsBefore = hud.events.paints;
        // Back and forth through the motion's middle, one 60 Hz frame at a time.
        const int ms = 40 + 16 * (step++ % 6);
        for (QVariantAnimation* animation : motion)
            animation->setCurrentTime(ms);
        drain(hud.events);
        paints += hud.events.paints - paintsBefore;
    }
    bench.counters["paints"] = benchmark::Counter(static_cast<double>(paints), benchmark::Counter::kAvgIterations);
    bench.counters["animations"] = static_cast<double>(motion.size());
}
BENCHMARK(BM_MotionFrameInAFullHUD)
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace
