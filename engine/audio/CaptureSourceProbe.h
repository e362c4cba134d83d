#pragma once

#include <QCoroTask>

namespace ostrevane {

// What the sound server offers a session to record, as a session's captures would find it.
struct OfferedCaptureSources {
    // The default input is a real input, not the monitor of an output (a machine without a microphone
    // shows one of those in its place).
    bool microphone = false;
    // The default output has a monitor that can be recorded.
    bool systemAudio = false;

    friend bool operator==(const OfferedCaptureSources&, const OfferedCaptureSources&) = default;
};

// Asks the desktop sound server (PulseAudio, or PipeWire's pulse layer) once, on a connection of its own,
// without recording anything; a server that cannot be reached offers nothing. Awaited on a thread with
// an event loop; the asking itself runs on the sound server's thread.
class CaptureSourceProbe {
public:
    static QCoro::Task<OfferedCaptureSources> probe();
};

} // namespace ostrevane
