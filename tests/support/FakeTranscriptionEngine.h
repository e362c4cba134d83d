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

    std::vector<std::pair<Speaker, QByteArray>> fed;
    Gate feedGate;
    std::function<QCoro::Task<>()> onFinish;
    int finishCalls = 0;
    int beginFinishCalls = 0;
    bool waitingForNetwork = false; // what isWaitingForNetwork answers
    qint64 pendingMs = 0; // what it says it still holds
    bool fedAfterFinish = false;
};

} // namespace ostrevane::test
