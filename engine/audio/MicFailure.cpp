/*
 * Builds the user's message from three parts: an opening that depends on the failure, a fixed
 * sentence saying everything is attributed to the other side, and a remedy that also depends on
 * the failure.
 */
#include "engine/audio/MicFailure.h"

namespace ostrevane {

QString micFailureUserMessage(std::optional<MicFailure> failure)
{
    QString opening;
    QString remedy;
    // No failure is treated as a refused permission, so the caller always gets a text.
    switch (failure.value_or(MicFailure::PermissionDenied)) {
    case MicFailure::PermissionDenied:
        opening = QStringLiteral("Ostrevane doesn't have Microphone access. ");
        remedy = QStringLiteral(" Check that the sound server is running and that the input is enabled and unmuted "
                                "in the sound settings, then restart the session.");
        break;
    case MicFailure::NoInputDevice:
        opening = QStringLiteral("No microphone found. ");
        remedy = QStringLiteral(" Connect a mic or headset (or pick an input in the sound settings), then restart "
                                "the session.");
        break;
    case MicFailure::EngineFailed:
        opening = QStringLiteral("The microphone couldn't start — another app may be holding it. ");
        remedy = QStringLiteral(" Close other audio apps and restart the session.");
        break;
    }
    // Each opening ends with a space and each remedy begins with one, so the three parts join into
    // sentences.
    return opening + QStringLiteral("Everything is being attributed to the other side.") + remedy;
}

} // namespace ostrevane
