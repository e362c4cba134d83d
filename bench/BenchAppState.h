#pragma once

// Stand-ins for the peers of a real AppState in benchmarks: no keys, no recognizers, and sessions whose
// pipeline hears nothing, so a benchmark can deliver the session's utterances itself.
#include "core/KeyStore.h"
#include "engine/SessionFactory.h"
#include "platform/SpeechRecognizer.h"

namespace ostrevane::bench {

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
    std::shared_ptr<IdleCaptures> captures = std::make_shared<IdleCaptures>();
    MeetingPipeline::Callbacks session;
};

} // namespace ostrevane::bench
