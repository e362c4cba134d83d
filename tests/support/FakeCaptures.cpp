/*
 * Implements the scripted capture fakes. Each start stores the callbacks, waits at its gate until
 * the test opens it, then reports the scripted result. stop counts itself, marks the fake not
 * running and drops the buffer callback. The factory keeps raw pointers to the fakes it hands out
 * and lets a test adjust each one before the pipeline takes ownership.
 */
#include "tests/support/FakeCaptures.h"

namespace ostrevane::test {

void Gate::open()
{
    m_open = true;
    // The waiters are moved out first, so a resumed coroutine that waits again on a closed gate
    // goes into the fresh list rather than the one being walked.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto handle : waiters)
        handle.resume();
}

QCoro::Task<bool> FakeMicrophone::start(PcmCallback buffer, std::function<void(bool)> stateChange)
{
    ++startCalls;
    onBuffer = std::move(buffer);
    onStateChange = std::move(stateChange);
    // With the gate open, which is its default, await_ready is true and start does not suspend.
    co_await startGate.wait();
    running = startResult;
    co_return startResult;
}

void FakeMicrophone::stop()
{
    ++stopCalls;
    if (stopCounter)
        ++*stopCounter;
    running = false;
    // Once stopped, the test sees null callbacks and cannot push more chunks through them.
    onBuffer = nullptr;
    onStateChange = nullptr;
}

QCoro::Task<Result<void>> FakeSystemAudio::start(PcmCallback buffer, std::function<void()> stopped)
{
    onBuffer = std::move(buffer);
    onStopped = std::move(stopped);
    co_await startGate.wait();
    running = startResult.ok();
    co_return startResult;
}

QCoro::Task<> FakeSystemAudio::stop()
{
    ++stopCalls;
    if (stopCounter)
        ++*stopCounter;
    running = false;
    onBuffer = nullptr;
    co_return;
}

std::unique_ptr<MicrophoneSource> FakeCaptureFactory::makeMicrophone()
{
    auto mic = std::make_unique<FakeMicrophone>();
    // Points at the latest microphone only while its owner keeps it alive.
    microphone = mic.get();
    if (prepareMicrophone)
        prepareMicrophone(*mic);
    return mic;
}

std::unique_ptr<SystemAudioSource> FakeCaptureFactory::makeSystemAudio()
{
    auto system = std::make_unique<FakeSystemAudio>();
    // Every system capture shares the factory's counter, so systemStops adds up stop calls across
    // all of them.
    system->stopCounter = &systemStops;
    systemCaptures.push_back(system.get());
    if (prepareSystem)
        prepareSystem(*system);
    return system;
}

} // namespace ostrevane::test
