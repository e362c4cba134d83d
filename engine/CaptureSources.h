#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace ostrevane {

// Receives each canonical PCM chunk (16 kHz mono s16le) on the capture's own thread. It must only
// do quick work and hand the chunk on.
using PcmCallback = std::function<void(const QByteArray& pcm)>;

// What the meeting pipeline needs of the microphone capture.
class MicrophoneSource {
public:
    virtual ~MicrophoneSource() = default;
    // True when the microphone is running. `onStateChange` reports each restart after the default
    // input changed (true: running again).
    virtual QCoro::Task<bool> start(PcmCallback onBuffer, std::function<void(bool ok)> onStateChange) = 0;
    // Stops capturing and forgets the callbacks; safe at any time, also while start() runs.
    virtual void stop() = 0;
    // The user text for the last failed start.
    virtual QString failureMessage() const = 0;
};

// What the meeting pipeline needs of the meeting-audio (system output) capture.
class SystemAudioSource {
public:
    virtual ~SystemAudioSource() = default;
    // `onStopped` is told when the sound server ends the capture (the device went away).
    virtual QCoro::Task<Result<void>> start(PcmCallback onBuffer, std::function<void()> onStopped) = 0;
    virtual QCoro::Task<> stop() = 0;
};

// Makes the captures of one session; tests put scripted ones in its place.
class CaptureFactory {
public:
    virtual ~CaptureFactory() = default;
    virtual std::unique_ptr<MicrophoneSource> makeMicrophone() = 0;
    virtual std::unique_ptr<SystemAudioSource> makeSystemAudio() = 0;
};

} // namespace ostrevane
