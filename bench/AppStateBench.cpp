// Appending one final utterance through the application state: a transcript of 2,000 lines must cost
// the same as an empty one (one row insert, no copy of the list).
#include "app/core/AppState.h"
#include "app/core/KeyStore.h"
#include "app/core/SessionController.h"
#include "app/core/TranscriptModel.h"
#include "engine/SessionFactory.h"
#include "platform/SpeechRecognizer.h"
#include "records/SessionStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
