/*
 * Adapts the desktop sound server's microphone and system-audio captures to the pipeline's source
 * interfaces. Each factory call makes a new adapter that shares the factory's permissions object.
 * Each adapter owns its capture and forwards start and stop to it.
 */
#include "engine/PulseCaptures.h"

#include "engine/audio/MicFailure.h"
#include "engine/audio/MicrophoneCapture.h"
#include "engine/audio/SystemAudioCapture.h"

namespace ostrevane {

namespace {

class PulseMicrophone final : public MicrophoneSource {
public:
    explicit PulseMicrophone(CapturePermissions& permissions) : m_capture(permissions) {}

    QCoro::Task<bool> start(PcmCallback onBuffer, std::function<void(bool)> onStateChange) override
    {
        return m_capture.start(std::move(onBuffer), std::move(onStateChange));
    }
    void stop() override { m_capture.stop(); }
    // The user-facing text is the capture's last recorded failure, passed through
    // micFailureUserMessage.
    QString failureMessage() const override { return micFailureUserMessage(m_capture.lastFailure()); }

private:
    MicrophoneCapture m_capture;
};

class PulseSystemAudio final : public SystemAudioSource {
public:
    explicit PulseSystemAudio(CapturePermissions& permissions) : m_capture(permissions) {}

    QCoro::Task<Result<void>> start(PcmCallback onBuffer, std::function<void()> onStopped) override
    {
        // The pipeline reconnects whatever the reason was.
        m_capture.onStopped = [onStopped = std::move(onStopped)](const std::optional<Error>&) {
            if (onStopped)
                onStopped();
        };
        return m_capture.start(std::move(onBuffer));
    }
    QCoro::Task<> stop() override { return m_capture.stop(); }

private:
    SystemAudioCapture m_capture;
};

} // namespace

std::unique_ptr<MicrophoneSource> PulseCaptureFactory::makeMicrophone()
{
    return std::make_unique<PulseMicrophone>(m_permissions);
}

std::unique_ptr<SystemAudioSource> PulseCaptureFactory::makeSystemAudio()
{
    return std::make_unique<PulseSystemAudio>(m_permissions);
}

} // namespace ostrevane
