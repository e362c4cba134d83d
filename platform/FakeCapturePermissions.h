#pragma once

#include "platform/CapturePermissions.h"

namespace ostrevane {

// Capture permissions whose answers a test sets, counting the requests made.
class FakeCapturePermissions final : public CapturePermissions {
public:
    CapturePermission microphone = CapturePermission::Allowed;
    bool grantOnRequest = false; // the user's answer to the microphone prompt
    bool systemAudio = true;
    int microphoneRequests = 0;
    int systemAudioRequests = 0;

    CapturePermission microphoneStatus() const override { return microphone; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++microphoneRequests;
        if (grantOnRequest)
            microphone = CapturePermission::Allowed;
        co_return grantOnRequest;
    }
    bool systemAudioAllowed() const override { return systemAudio; }
    void requestSystemAudioAccess() override { ++systemAudioRequests; }
};

} // namespace ostrevane
