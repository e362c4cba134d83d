#pragma once

#include "engine/audio/AudioFormat.h"
#include "engine/audio/CanonicalConverter.h"
#include "engine/audio/MicFailure.h"
#include "engine/audio/PulseCapture.h"
#include "platform/CapturePermissions.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QCoroTask>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_source_info;

namespace ostrevane {

// Records the user's microphone (the default input of the sound server) with the server's echo
// cancellation requested, in buffers of 4,096 frames, and hands each one on as a canonical chunk.
// When the default input changes, or the input in use goes away, it restarts on the new default and
// reports the result; a restart that fails (the sound server itself restarting, say) is tried again
// with a growing pause, at most kMaxRetryDelay, until one works or the capture stops. A default
// input that is the monitor of an output is no microphone. Made and driven on one thread with an
// event loop (start, then stop); the sound server is served by a thread of its own. Posts to the owner's
// thread go to the capture itself, so those still pending die with it.
class MicrophoneCapture final : public PulseCapture {
public:
    static constexpr std::size_t kBufferFrames = 4096;
    static constexpr Milliseconds kMaxRetryDelay{10000};

    // Called on the owner's thread with the result of every restart after a device change, and
    // with true when a later retry brings the microphone back.
    using StateCallback = std::function<void(bool ok)>;
    using ConverterFactory = std::function<std::unique_ptr<CanonicalConverter>(const AudioFormat&)>;

    explicit MicrophoneCapture(CapturePermissions& permissions = CapturePermissions::system(),
                               ConverterFactory converterFactory = {});
    ~MicrophoneCapture() override;

    // True when the microphone is running; otherwise lastFailure() says why. A stop() that comes
    // while starting wins: the start then gives false and nothing is recorded.
    QCoro::Task<bool> start(BufferCallback onBuffer, StateCallback onStateChange);
    // Stops recording and forgets both callbacks; no callback runs after it returns. Returns at once.
    void stop();

    std::optional<MicFailure> lastFailure() const;

private:
    enum class Purpose { Start, Restart, Retry };

    // All of these run on the pulse thread, or with its loop locked.
    void configure(Purpose purpose);
    void resolveDefaultSource();
    void openSource(const QByteArray& name, const pa_source_info* source);
    void finishConfigure(std::optional<MicFailure> failure);
    void handleStreamState(int state) override;
    void handleServerChanged() override;
    void handleConnectionLost() override;
    void handleStopRequested(bool hadStream) override;
    void handleData(const void* data, std::size_t bytes) override;
    void restart(const char* reason);
    void retry();
    void setLastFailure(std::optional<MicFailure> failure);

    CapturePermissions& m_permissions;
    ConverterFactory m_converterFactory;

    // Owner's thread.
    StateCallback m_onStateChange;
    SingleShotTimer m_retryTimer;

    std::atomic<int> m_lastFailure{-1};

    // Pulse side: touched with the loop locked.
    bool m_active = false;
    bool m_configuring = false;
    Purpose m_purpose = Purpose::Start;
    bool m_recheckPending = false;
    bool m_retryPending = false;
    int m_failedRetries = 0;
    QByteArray m_sourceName;
    std::vector<char> m_staging;
    std::size_t m_stagingFill = 0;
};

} // namespace ostrevane
