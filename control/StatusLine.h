#pragma once

#include "core/StartHold.h"
#include "engine/transcription/ModelStatus.h"
#include "engine/transcription/TranscriptionMode.h"

#include <QString>

namespace ostrevane {

class AppState;

// What the control window's status line is computed from.
struct StatusLineInputs {
    bool isRunning = false;
    bool isFinalizing = false;
    QString status;
    StartHold hold; // what holds the start while no session runs
    TranscriptionMode transcriptionMode = TranscriptionMode::Deepgram;
    ModelStatus modelStatus;
    QString suggestionModelID;
    QString meetingLanguage;
};

// The one line under the product name: the session's own status while it runs or finalizes, otherwise what
// holds the start (the session controller's reason, the on-device model's progress among them) or what the next
// session will use.
QString statusLine(const StatusLineInputs& inputs);
QString statusLine(const AppState& state);

// The catalogue's display name of a cue model (the id itself when the catalogue lacks it), without " (OR)".
QString cueModelName(const QString& suggestionModelID);

} // namespace ostrevane
