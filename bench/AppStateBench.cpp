// Appending one final utterance through the application state: a transcript of 2,000 lines must cost
// the same as an empty one (one row insert, no copy of the list). Typing into the brief with a 40,000-
// character document attached: each key, with the loop pass that follows it, against the same key when the
// settings file is written after every one (what each key cost before writes were coalesced).
#include "bench/BenchAppState.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/MeetingBrief.h"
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
    state.session()->startSession();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < bench.range(0); ++i)
        factory->session.onUtterance(Utterance::make(Speaker::Them, QStringLiteral("earlier line %1").arg(i), now));
    const Utterance next = Utterance::make(Speaker::Me, QStringLiteral("one more line of the meeting"), now);
    for (auto _ : bench)
        factory->session.onUtterance(next);
    bench.counters["lines_at_end"] = static_cast<double>(state.transcript()->count());

    // Ends the session without a debrief or a file.
    state.clearSession();
    state.session()->stopSession();
    while (state.session()->isFinalizing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
// A fixed number of appends, so both runs grow the transcript by the same amount.
BENCHMARK(BM_AppendUtteranceThroughTheState)->Arg(0)->Arg(2000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_TypingAKeyIntoTheBrief(benchmark::State& bench)
{
    const bool writeEveryKey = bench.range(0) == 1;
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("bench.conf"));
    const QString document(40000, QLatin1Char('x'));
    {
        // Where earlier versions kept the document: in the settings file, rewritten with every setting.
        QSettings seed(settingsPath, QSettings::IniFormat);
        seed.setValue(QStringLiteral("meetingAttachmentText"), document);
    }
    SessionStore store(dir.path());
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    services.keyStore = std::make_shared<EmptyKeyStore>();
    services.recognizerFactory = std::make_shared<NoRecognizers>();
    services.sessionFactory = std::make_shared<RecordingFactory>();
    services.sessionStore = &store;
    AppState state(std::move(services));
    if (!writeEveryKey)
        state.brief()->setMeetingAttachmentText(document); // moves it to its own file
    state.writeSettingsNow();

    QString typed;
    for (auto _ : bench) {
        typed.append(QLatin1Char(typed.size() % 7 ? 'a' : ' '));
        state.brief()->setMeetingContext(typed);
        if (writeEveryKey)
            state.writeSettingsNow();
        QCoreApplication::processEvents();
    }
    bench.SetLabel(writeEveryKey ? "settings file written after every key (baseline)" : "coalesced");
    state.writeSettingsNow();
}
BENCHMARK(BM_TypingAKeyIntoTheBrief)->Arg(1)->Arg(0)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
