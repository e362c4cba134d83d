#pragma once

#include "engine/CaptureSources.h"

#include <QCoroTask>
#include <QCoroTimer>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace ostrevane::test {

// A gate a fake operation can wait at until the test opens it.
class Gate {
public:
    bool isOpen() const { return m_open; }
    void close() { m_open = false; }
    void open();
    auto wait()
    {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return gate.m_open; }
            void await_suspend(std::coroutine_handle<> handle) { gate.m_waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// A scripted microphone: start answers `startResult` (after `startGate` opens); the test pushes
// chunks and device changes through the stored callbacks.
class FakeMicrophone final : public MicrophoneSource {
public:
    QCoro::Task<bool> start(PcmCallback onBuffer, std::function<void(bool)> onStateChange) override;
    void stop() override;
    QString failureMessage() const override { return failureText; }

    bool startResult = true;
    QString failureText = QStringLiteral("mic failure text");
    Gate startGate;
    PcmCallback onBuffer;
    std::function<void(bool)> onStateChange;
    int startCalls = 0;
    int stopCalls = 0;
    bool running = false;
    int* stopCounter = nullptr; // outlives the capture
};

class FakeSystemAudio final : public SystemAudioSource {
public:
    QCoro::Task<Result<void>> start(PcmCallback onBuffer, std::function<void()> onStopped) override;
    QCoro::Task<> stop() override;

    Result<void> startResult;
    Gate startGate;
    PcmCallback onBuffer;
    std::function<void()> onStopped;
    int stopCalls = 0;
    bool running = false;
    int* stopCounter = nullptr; // outlives the capture
};

// Hands out the fakes above; every system-audio capture made is kept for the test to inspect.
class FakeCaptureFactory final : public CaptureFactory {
public:
    std::unique_ptr<MicrophoneSource> makeMicrophone() override;
    std::unique_ptr<SystemAudioSource> makeSystemAudio() override;

    FakeMicrophone* microphone = nullptr;
    std::vector<FakeSystemAudio*> systemCaptures; // owned by the pipeline; only valid while alive
    int systemStops = 0;                          // stop() calls over all system captures
    // Applied to each new system capture before it is handed out.
    std::function<void(FakeSystemAudio&)> prepareSystem;
    // Applied to the microphone before it is handed out.
    std::function<void(FakeMicrophone&)> prepareMicrophone;
};

} // namespace ostrevane::test
