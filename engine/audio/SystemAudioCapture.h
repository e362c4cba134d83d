#pragma once

#include "engine/audio/PulseCapture.h"
#include "platform/CapturePermissions.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace ostrevane {

// Records what the computer plays (the other side of the meeting) from the monitor of the sound
// server's default output, at 48 kHz stereo, and hands each delivered buffer on as a canonical chunk.
// It reports when the recording ends without being asked: the output went away, another output
// became the default, or the sound server left. A capture runs once; the owner makes a new one to
// reconnect. Made and driven on one thread with an event loop; a start or stop that is still waiting when
// the capture is destroyed resumes through a QPointer and touches nothing of it.
class SystemAudioCapture final : public PulseCapture {
public:
    static constexpr char kErrorDomain[] = "SystemAudioCapture";
    enum ErrorCode { PermissionMissing = 100, NoOutput = 1, StoppedWhileStarting = 2 };
    static constexpr int kSampleRateHz = 48000;
    static constexpr int kChannels = 2;

    // Called on the owner's thread when the recording ended on its own, with the server's error if any.
    using StoppedCallback = std::function<void(std::optional<Error>)>;

    explicit SystemAudioCapture(CapturePermissions& permissions = CapturePermissions::system());
    ~SystemAudioCapture() override;

    // Set before start().
    StoppedCallback onStopped;

    // Returns once the recording runs. Errors: domain "SystemAudioCapture" (codes above), or the sound
    // server's own (domain "PulseAudio"). A stop() that comes while starting wins.
    QCoro::Task<Result<void>> start(BufferCallback onBuffer);
    // Ends the recording and returns when the server has let go of it; never fails.
    QCoro::Task<> stop();

    static Error permissionError();
    static Error noOutputError();

private:
    // Pulse side: run on the pulse thread or with its loop locked.
    void resolveMonitor();
    void openMonitor(const QByteArray& sinkName, const QByteArray& monitorName);
    void finishStart(std::optional<Error> error);
    void handleStreamState(int state) override;
    void handleServerChanged() override;
    void handleConnectionLost() override;
    void handleStopRequested(bool hadStream) override;
    void handleData(const void* data, std::size_t bytes) override;
    void lost(std::optional<Error> error);
    static Error stoppedWhileStartingError();

    CapturePermissions& m_permissions;

    // Pulse side.
    std::optional<Error> m_startError; // why the start failed, once it has
    bool m_starting = false;
    bool m_running = false;
    QByteArray m_sinkName;
};

} // namespace ostrevane
