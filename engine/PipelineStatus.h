#pragma once

#include "model/SessionModels.h"

#include <QString>

#include <optional>

namespace ostrevane {

// The session's one-line status, built from what is true now: the sources heard, the speakers not
// transcribed and why, audio being dropped, or a short-lived notice. A pure value: the pipeline
// fills it in and reports its text when that changes.
struct PipelineStatus {
    // Why a speaker's oldest audio is being dropped.
    enum class DropCause {
        Network,       // the network takes nothing, or the speaker's stream is down
        Transcription, // the engine transcribes slower than speech
    };
    struct Side {
        bool captured = false;
        std::optional<QString> trouble;     // why its audio does not reach transcription now
        std::optional<DropCause> dropping;  // its oldest audio is being dropped, and why
    };

    Side me;
    Side them;
    std::optional<QString> notice; // news for a moment, such as the meeting audio coming back

    QString text() const;

    static QString starting();
    // While a stop drains what was captured: about `secondsLeft` of transcribing still to do.
    static QString stopping(int secondsLeft);
};

} // namespace ostrevane
