// The session tab's transcript while a meeting runs: with the list holding its window of 300 rows, one
// more final line (the oldest row drops) must cost the same as with a short transcript, relayout and the
// repaint of the visible tab included, and never rebuild the rows. Goal: under 2 ms a line at 300 and at
// 3,000 lines. Figures are per line; the median and the worst of the timed lines are reported as well.
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "control/SessionTab.h"
#include "control/TranscriptList.h"
#include "records/SessionStore.h"
#include "ui/DarkPalette.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace ostrevane;

namespace {

using bench::EmptyKeyStore;
using bench::NoRecognizers;
using bench::RecordingFactory;

// Lines already in the transcript before timing: a short one, a full window, and a long meeting.
void BM_TranscriptLineIntoTheSessionTab(benchmark::State& bench)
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
    state.session()->startSession();

    QWidget window;
    DarkPalette::apply(&window);
    auto* tab = new SessionTab(state, &window);
    tab->setGeometry(20, 20, 820, 700);
    window.resize(860, 740);
    window.show();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString words = QStringLiteral("a line of the meeting that is long enough to wrap inside its bubble, %1");
    for (int i = 0; i < bench.range(0); ++i)
        factory->session.onUtterance(
            Utterance::make(i % 3 ? Speaker::Them : Speaker::Me, words.arg(i), now));
    QCoreApplication::processEvents();

    std::vector<double> perLineUs;
    std::vector<double> appendUs;
    std::vector<double> paintUs;
    int line = 0;
    for (auto _ : bench) {
        QElapsedTimer timer;
        timer.start();
        factory->session.onUtterance(Utterance::make(line % 2 ? Speaker::Them : Speaker::Me, words.arg(line), now));
        appendUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // The relayout and the repaint the new row asks for, as the next pass of the event loop runs them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const qint64 beforePaint = timer.nsecsElapsed();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        paintUs.push_back(double(timer.nsecsElapsed() - beforePaint) / 1000.0);
        perLineUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
        ++line;
    }
    std::sort(perLineUs.begin(), perLineUs.end());
    std::sort(appendUs.begin(), appendUs.end());
    std::sort(paintUs.begin(), paintUs.end());
    // One frame of the scroll that follows a new line: the view moves by a few pixels and repaints.
    std::vector<double> frameUs;
    QScrollBar* bar = tab->transcriptList()->verticalScrollBar();
    for (int frame = 0; frame < 100; ++frame) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(bar->value() + (frame % 2 ? 6 : -6));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        frameUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(frameUs.begin(), frameUs.end());
    bench.counters["scroll_frame_median_us"] = frameUs[frameUs.size() / 2];
    bench.counters["append_median_us"] = appendUs.empty() ? 0.0 : appendUs[appendUs.size() / 2];
    bench.counters["paint_median_us"] = paintUs.empty() ? 0.0 : paintUs[paintUs.size() / 2];
    bench.counters["median_us"] = perLineUs.empty() ? 0.0 : perLineUs[perLineUs.size() / 2];
    bench.counters["worst_us"] = perLineUs.empty() ? 0.0 : perLineUs.back();
    bench.counters["rows_shown"] = tab->transcriptList()->shownRowCount();
    bench.counters["lines"] = state.transcript()->count();

    state.clearSession();
    state.session()->stopSession();
    while (state.session()->isFinalizing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
BENCHMARK(BM_TranscriptLineIntoTheSessionTab)
    ->Arg(10)
    ->Arg(300)
    ->Arg(3000)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace
