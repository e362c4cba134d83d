#pragma once

#include <QString>

#include <optional>

namespace ostrevane {

// What keeps a session from starting while none runs, as one value every view shows: the HUD's idle title,
// hint and Start tooltip, the control window's status line and Start tooltip. Its texts are in one table
// (StartHold.cpp), so no view words a reason of its own.
struct StartHold {
    enum class Kind {
        None,                // a session can start
        Finishing,           // the previous session is still being finished
        ReadingKeys,         // the API keys are still being read from the keyring
        BrokenKey,           // a stored key the session would use could not be read or cannot be sent
        ModelNotLoaded,      // the on-device engine is chosen and its model has not started loading
        ModelLoading,        // the on-device engine is chosen and its model is loading
        ModelFailed,         // the on-device engine is chosen and its model failed to load
        NothingToTranscribe, // the cloud engine is chosen with neither a speech key nor a relay
    };

    Kind kind = Kind::None;
    // What the kind's text is made from: the keys' refusal (BrokenKey, NothingToTranscribe) or the model's
    // failure (ModelFailed).
    QString detail;

    bool holds() const { return kind != Kind::None; }
    // The short form, where a title goes (the HUD's idle title).
    QString title() const;
    // The whole reason, for the control window (its status line and Start tooltip) and a refused start.
    QString reason() const;
    // What the HUD's dimmed Start says. The HUD is glanced at in a call: a model that is not loaded yet is
    // one state there, however far its loading has come; the control window tells the stages apart.
    QString hudReason() const;
    // The HUD's idle hint, where the hold has one of its own: a reason the user has to act on. Nothing where
    // waiting is all there is to do; the HUD then shows its usual hint.
    std::optional<QString> hudHint() const;

    friend bool operator==(const StartHold&, const StartHold&) = default;
};

} // namespace ostrevane
