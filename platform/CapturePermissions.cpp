/*
 * Gives the one capture-permission layer here: each query answers allowed, each request succeeds
 * at once, and system() returns one shared instance.
 */
#include "platform/CapturePermissions.h"

namespace ostrevane {

namespace {

class AllowingCapturePermissions final : public CapturePermissions {
public:
    CapturePermission microphoneStatus() const override { return CapturePermission::Allowed; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return true; }
    bool systemAudioAllowed() const override { return true; }
    void requestSystemAudioAccess() override {}
};

} // namespace

CapturePermissions& CapturePermissions::system()
{
    static AllowingCapturePermissions permissions;
    return permissions;
}

} // namespace ostrevane
