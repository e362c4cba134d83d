#pragma once

#include "engine/transcription/TranscriptionMode.h"
#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace ostrevane {

// What a finishing session has reached, for whoever waits for it (quitting). Shared by the finalization and
// its debrief request, so the signals stay valid for as long as either waits on them.
class SessionFinalization : public QObject {
    Q_OBJECT
public:
    // The session's lists as they stood once its pipeline had stopped: the file, the debrief and the report
    // are all made from this copy, whatever happens to the shown lists meanwhile.
    struct Content {
        QList<Utterance> transcript;
        QList<Suggestion> suggestions;
        QList<TranslatedUtterance> translations;
    };

    // The transcription engine the session ran on, fixed when it started: what its report names.
    struct Engine {
        TranscriptionMode mode = TranscriptionMode::Deepgram;
        QString onDeviceModel; // the on-device model that was loaded ("large-v3-turbo", "small"); empty: unknown
    };

    bool saved = false;       // the session file is written (maybe still without its debrief), or there was
                              // nothing to write
    bool done = false;        // the finalization ended
    bool skipDebrief = false; // asked to save without waiting for the debrief
    std::optional<QDateTime> startedAt; // the session's dates, for a save from memory when quitting
    QDateTime stoppedAt;
    Engine engine;
    // At the stop, a speaker's audio was not reaching the transcription service (refused, stalled): a session
    // without a line then heard nothing transcribed, which does not mean nothing was said.
    bool transcriptionDown = false;
    std::optional<Content> content;   // taken once the pipeline has stopped
    std::optional<QString> savedFile; // the session file written by this finalization, if any
    std::optional<Result<SessionSummary>> debrief; // set when the debrief request ended: it, or why none came

    bool debriefSettled() const { return debrief.has_value() || skipDebrief; }

signals:
    // The debrief request ended, or waiting for it was given up.
    void debriefEnded();
    // `saved` or `done` changed.
    void progressed();
};

} // namespace ostrevane
