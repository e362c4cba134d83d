#pragma once

#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/TranscriptionMode.h"

#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

// What a memo's transcription reads of the application's settings at the moment the recording
// stops; the application state fills it for the recorders it makes.
struct PrepTranscriptionSettings {
    TranscriptionMode mode = TranscriptionMode::Deepgram;
    QString meetingLanguage;                            // display name, e.g. "German" or "Multi"
    std::shared_ptr<LocalWhisperEngine> whisperEngine;  // none: the on-device model was never made
    QString deepgramKey;                                // empty: through the relay; used untrimmed
    // The stored key could not be used (it holds a control character, or the keyring could not be read):
    // the memo is not sent, through the relay or otherwise, and this says why.
    std::optional<QString> deepgramKeyProblem;
};

} // namespace ostrevane
