// The session tab's transcript while a meeting runs: with the list holding its window of 300 rows, one
// more final line (the oldest row drops) must cost the same as with a short transcript, relayout included,
// and never rebuild the rows. Figures are per line; the median of the timed lines is reported as well.
#include "app/core/AppState.h"
#include "app/core/KeyStore.h"
#include "app/core/SessionController.h"
#include "app/core/TranscriptModel.h"
#include "control/SessionTab.h"
#include "control/TranscriptList.h"
#include "engine/SessionFactory.h"
#include "platform/SpeechRecognizer.h"
#include "records/SessionStore.h"
#include "ui/DarkPalette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace ostrevane;

namespace {

struct IdleMic final : MicrophoneSource {
    QCoro::Task<bool> start(PcmCallback, std::function<void(bool)>) override { co_return true; }
    void stop() override {}
    QString failureMessage() const override { return {}; }
};

struct IdleSystem final : SystemAudioSource {
    QCoro::Task<Result<void>> start(PcmCallback, std::function<void()>) override { co_return Result<void>(); }
    QCoro::Task<> stop() override { co_return; }
};

struct IdleCaptures final : CaptureFactory {
    std::unique_ptr<MicrophoneSource> makeMicrophone() override { return std::make_unique<IdleMic>(); }
    std::unique_ptr<SystemAudioSource> makeSystemAudio() override { return std::make_unique<IdleSystem>(); }
};

struct QuietEngine final : TranscriptionEngine {
    QCoro::Task<> feed(Speaker, QByteArray) override { co_return; }
    QCoro::Task<> finish() override { co_return; }
};

struct SilentModel final : LanguageModel {
    QCoro::Task<Result<QString>> complete(QString, QString, int) override { co_return QStringLiteral("{\"cues\":[]}"); }
};

struct EmptyKeyStore final : KeyStore {
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override { co_return Result<void>(); }
};

struct NoRecognizers final : SpeechRecognizerFactory {
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig) override
    {
        co_return Error{QStringLiteral("Bench"), 1, QStringLiteral("no recognizer")};
    }
};

// Keeps the callbacks of the session it builds, so the benchmark delivers utterances the way the pipeline does.
struct RecordingFactory final : SessionFactory {
    std::shared_ptr<LanguageModel> makeLanguageModel(const QString&, const SessionKeys&) override
    {
        return std::make_shared<SilentModel>();
    }
    Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot&, MeetingPipeline::Callbacks callbacks,
                                                          EngineCallbacks) override
    {
        session = callbacks;
        return MeetingPipeline::create(std::make_shared<QuietEngine>(), std::make_shared<SilentModel>(), nullptr, {},
                                       std::move(callbacks), captures);
    }
    IdleCaptures captures;
    MeetingPipeline::Callbacks session;
};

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
    state.startSession();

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
    int line = 0;
    for (auto _ : bench) {
        QElapsedTimer timer;
        timer.start();
        factory->session.onUtterance(Utterance::make(line % 2 ? Speaker::Them : Speaker::Me, words.arg(line), now));
        // The relayout the new row asks for, as the next pass of the event loop would run it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        perLineUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
        ++line;
    }
    std::sort(perLineUs.begin(), perLineUs.end());
    bench.counters["median_us"] = perLineUs.empty() ? 0.0 : perLineUs[perLineUs.size() / 2];
    bench.counters["rows_shown"] = tab->transcriptList()->shownRowCount();
    bench.counters["lines"] = state.transcript()->count();

    state.clearSession();
    state.stopSession();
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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
