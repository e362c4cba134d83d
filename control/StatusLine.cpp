/*
 * Builds the single status string from session, settings and model state. The AppState overload
 * copies those values into StatusLineInputs and hands them to the plain overload. That overload
 * returns the first case that applies: a running or finalizing session's own status, then the
 * reason a start hold gives, then a "Ready" line for the chosen transcription mode. Both Ready
 * lines name the cue model through cueModelName.
 */
#include "control/StatusLine.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "engine/llm/LLMModel.h"

namespace ostrevane {

QString cueModelName(const QString& suggestionModelID)
{
    const std::optional<LLMModel> model = findLLMModel(suggestionModelID);
    // An id the catalogue does not know is shown as the raw id. The " (OR)" suffix is stripped
    // either way.
    QString name = model ? model->displayName : suggestionModelID;
    name.remove(QStringLiteral(" (OR)"));
    return name;
}

QString statusLine(const StatusLineInputs& in)
{
    // The order of these checks is the priority: a live session's status hides any hold, and a
    // hold hides the Ready line.
    if (in.isRunning || in.isFinalizing)
        return in.status;
    if (in.hold.holds())
        return in.hold.reason();
    if (in.transcriptionMode == TranscriptionMode::Deepgram) {
        // The stored value "Multi" reads as "multiple languages"; any other language value is
        // shown as it is.
        const QString language = in.meetingLanguage == QStringLiteral("Multi") ? QStringLiteral("multiple languages")
                                                                               : in.meetingLanguage;
        return QStringLiteral("Ready \u00B7 cues by ") + cueModelName(in.suggestionModelID)
            + QStringLiteral(" \u00B7 listening for ") + language;
    }
    // Nothing holds the on-device engine: its model is ready.
    const QString ready = QStringLiteral("Ready \u00B7 offline Whisper \u00B7 cues by ") + cueModelName(in.suggestionModelID);
    // A device too slow for live speech says so here too.
    return in.modelStatus.message.isEmpty() ? ready : ready + QStringLiteral(" \u00B7 ") + in.modelStatus.message;
}

QString statusLine(const AppState& state)
{
    const SessionController& session = *state.session();
    const AppSettings& settings = *state.settings();
    return statusLine(StatusLineInputs{session.isRunning(), session.isFinalizing(), session.status(),
                                       session.startHold(), settings.transcriptionMode(), state.onDeviceModel()->modelStatus(),
                                       settings.suggestionModelID(), settings.meetingLanguage()});
}

} // namespace ostrevane
