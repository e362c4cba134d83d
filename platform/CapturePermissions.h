#pragma once

#include <QCoroTask>

namespace ostrevane {

// Whether the user lets the program record the microphone and the audio the computer plays.
enum class CapturePermission { Allowed, Denied, Restricted, NotDetermined };

// The desktop's answer on capture access. Linux desktops ask no such question of native programs, so
// the real layer always allows; it stays an interface so that the refused paths can be exercised.
class CapturePermissions {
public:
    virtual ~CapturePermissions() = default;

    virtual CapturePermission microphoneStatus() const = 0;
    // Asks the user; true when access was granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;

    virtual bool systemAudioAllowed() const = 0;
    // Points the user at the place where access is granted; the answer is not awaited.
    virtual void requestSystemAudioAccess() = 0;

    // The layer of this desktop.
    static CapturePermissions& system();
};

} // namespace ostrevane
