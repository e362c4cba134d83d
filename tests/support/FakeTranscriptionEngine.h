#pragma once

#include "engine/transcription/TranscriptionEngine.h"
#include "tests/support/FakeCaptures.h"

#include <functional>
#include <vector>

namespace ostrevane::test {

// Records what it is fed; finish() runs an optional hook (to deliver last words) and can be held.
class FakeTranscriptionEngine final : public TranscriptionEngine {
public:
    QCoro::Task<> feed(Speaker speaker, QByteArray pcm) override;
    void beginFinish() override { ++beginFinishCalls; }
    bool isWaitingForNetwork(Speaker) const override { return waitingForNetwork; }
    QCoro::Task<> finish() override;
    qint64 pendingAudioMs() const override { return pendingMs; }
    qint64 backlogTimeMs(const QueuedAudio& queuedAudioMs) const override
    {
        qint64 queued = 0;
        for (const auto& [speaker, ms] : queuedAudioMs)
            queued += ms;
        return backlogTime ? backlogTime(queued) : TranscriptionEngine::backlogTimeMs(queuedAudioMs);
    }
    quint64 speedMeasurements() const override { return measurements; }

    std::vector<std::pair<Speaker, QByteArray>> fed;
    Gate feedGate;
    std::function<QCoro::Task<>()> onFinish;
    int finishCalls = 0;
    int beginFinishCalls = 0;
    bool waitingForNetwork = false; // what isWaitingForNetwork answers
    qint64 pendingMs = 0; // what it says it still holds
    std::function<qint64(qint64)> backlogTime; // what backlogTimeMs answers for all the queued audio, when set
    quint64 measurements = 0;                  // what speedMeasurements answers
    bool fedAfterFinish = false;
};

} // namespace ostrevane::test
