#pragma once

#include "engine/CaptureSources.h"
#include "platform/CapturePermissions.h"

namespace ostrevane {

// The session's captures on the desktop sound server (PulseAudio or PipeWire's pulse layer).
class PulseCaptureFactory final : public CaptureFactory {
public:
    explicit PulseCaptureFactory(CapturePermissions& permissions = CapturePermissions::system())
        : m_permissions(permissions)
    {
    }

    std::unique_ptr<MicrophoneSource> makeMicrophone() override;
    std::unique_ptr<SystemAudioSource> makeSystemAudio() override;

private:
    CapturePermissions& m_permissions;
};

} // namespace ostrevane
