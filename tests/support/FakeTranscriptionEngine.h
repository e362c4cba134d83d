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
    qint64 backlogTimeMs(qint64 queuedAudioMs) const override
    {
        return backlogTime ? backlogTime(queuedAudioMs) : TranscriptionEngine::backlogTimeMs(queuedAudioMs);
    }

    std::vector<std::pair<Speaker, QByteArray>> fed;
    Gate feedGate;
    std::function<QCoro::Task<>()> onFinish;
    int finishCalls = 0;
    int beginFinishCalls = 0;
    bool waitingForNetwork = false; // what isWaitingForNetwork answers
    qint64 pendingMs = 0; // what it says it still holds
    std::function<qint64(qint64)> backlogTime; // what backlogTimeMs answers, when set
    bool fedAfterFinish = false;
};

} // namespace ostrevane::test
