// The meeting pipeline under its two loads that matter:
// - memory while the transcription engine is stalled and ten minutes of audio keep arriving from
//   both captures: it must stay bounded by the two 256-chunk streams;
// - the time the pipeline adds between a final result and the utterance callback (filters, echo
//   check, transcript store, cue engine notice), measured with a full transcript and echo window.
#include "engine/MeetingPipeline.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <coroutine>
#include <thread>

using namespace ostrevane;

namespace {

// A capture whose buffers the benchmark pushes by hand.
struct ManualMic final : MicrophoneSource {
    QCoro::Task<bool> start(PcmCallback buffer, std::function<void(bool)>) override
    {
        onBuffer = std::move(buffer);
        co_return true;
    }
    void stop() override {}
    QString failureMessage() const override { return {}; }
    PcmCallback onBuffer;
};

struct ManualSystem final : SystemAudioSource {
    QCoro::Task<Result<void>> start(PcmCallback buffer, std::function<void()>) override
    {
        onBuffer = std::move(buffer);
        co_return Result<void>();
    }
    QCoro::Task<> stop() override { co_return; }
    PcmCallback onBuffer;
};

struct ManualCaptures final : CaptureFactory {
    std::unique_ptr<MicrophoneSource> makeMicrophone() override
    {
        auto m = std::make_unique<ManualMic>();
        mic = m.get();
        return m;
    }
    std::unique_ptr<SystemAudioSource> makeSystemAudio() override
    {
        auto s = std::make_unique<ManualSystem>();
        system = s.get();
        return s;
    }
    ManualMic* mic = nullptr;
    ManualSystem* system = nullptr;
};

// An engine that takes the first chunk of each speaker and then never returns: a stalled service.
struct StalledEngine final : TranscriptionEngine {
    struct Never {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept {}
    };
    QCoro::Task<> feed(Speaker, QByteArray) override { co_await Never{}; }
    QCoro::Task<> finish() override { co_return; }
};

struct QuietEngine final : TranscriptionEngine {
    QCoro::Task<> feed(Speaker, QByteArray) override { co_return; }
    QCoro::Task<> finish() override { co_return; }
};

struct SilentModel final : LanguageModel {
    QCoro::Task<Result<QString>> complete(QString, QString, int) override { co_return QStringLiteral("{\"cues\":[]}"); }
};

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_StalledEngineTenMinutesOfAudio(benchmark::State& state)
{
    constexpr int kChunkBytes = 2730;                          // 4,096 frames at 48 kHz, canonical
    constexpr int kChunksPerSource = 600 * 16000 * 2 / kChunkBytes; // ten minutes
    std::size_t peakHeld = 0;
    for (auto _ : state) {
        auto captures = std::make_shared<ManualCaptures>();
        auto pipeline = MeetingPipeline::create(std::make_shared<StalledEngine>(), std::make_shared<SilentModel>(),
                                                nullptr, {}, {}, captures);
        QCoro::waitFor(pipeline->start());
        const std::size_t before = heapInUse();
        std::thread mic([&] {
            for (int i = 0; i < kChunksPerSource; ++i)
                captures->mic->onBuffer(QByteArray(kChunkBytes, char(i)));
        });
        std::thread system([&] {
            for (int i = 0; i < kChunksPerSource; ++i)
                captures->system->onBuffer(QByteArray(kChunkBytes, char(i)));
        });
        mic.join();
        system.join();
        QCoreApplication::processEvents();
        peakHeld = std::max(peakHeld, heapInUse() - before);
        benchmark::DoNotOptimize(pipeline);
    }
    state.counters["held_bytes"] = static_cast<double>(peakHeld);
    state.counters["bound_bytes"] = 2.0 * 256 * kChunkBytes;
    state.counters["audio_bytes_offered"] = 2.0 * kChunksPerSource * kChunkBytes;
}
BENCHMARK(BM_StalledEngineTenMinutesOfAudio)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinalResultToUtteranceCallback(benchmark::State& state)
{
    auto captures = std::make_shared<ManualCaptures>();
    int delivered = 0;
    MeetingPipeline::Callbacks callbacks;
    callbacks.onUtterance = [&](const Utterance&) { ++delivered; };
    auto pipeline = MeetingPipeline::create(std::make_shared<QuietEngine>(), std::make_shared<SilentModel>(), nullptr,
                                            {}, callbacks, captures);
    // A full transcript and a full echo window, as in a long, busy meeting.
    for (int i = 0; i < 250; ++i)
        QCoro::waitFor(pipeline->handleFinalUtterance(i % 2 ? Speaker::Them : Speaker::Me,
                                                       QStringLiteral("point%1 about item%1 and figure%1 for quarter%1").arg(i)));
    int n = 0;
    for (auto _ : state) {
        QCoro::waitFor(pipeline->handleFinalUtterance(
            Speaker::Me, QStringLiteral("I think we can move the launch to the second week of March %1").arg(++n)));
    }
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_FinalResultToUtteranceCallback)->Unit(benchmark::kMicrosecond);

} // namespace
