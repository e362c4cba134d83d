/*
 * Gives tests static setters that write an AppState's session, cue board, on-device model and list
 * state straight through its sub-objects, so a test can set up a state and check what follows from
 * it without running a session, capturing audio or loading a model. Each single-value setter hands
 * its argument to the one sub-object that owns it: session(), cues() or onDeviceModel(). The list
 * setters rebuild a whole list through clear and append. The other list helpers add or overwrite
 * one row. The probe keeps nothing between calls, so the calls may come in any order.
 */
#pragma once

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"

#include <QList>

namespace ostrevane {

// Puts the read-only state of an AppState in place without running a session, for tests of what follows
// from it. The product has no such path: only the session, the board and the loader change these.
struct AppStateProbe {
    // The value goes to the session controller unchanged; any notification that follows is that
    // controller's own.
    static void setIsRunning(AppState& s, bool value) { s.session()->setIsRunning(value); }
    static void setIsFinalizing(AppState& s, bool value) { s.session()->setIsFinalizing(value); }
    static void setIsGeneratingSummary(AppState& s, bool value) { s.session()->setIsGeneratingSummary(value); }
    static void setMicActive(AppState& s, bool value) { s.session()->setMicActive(value); }
    static void setMicPending(AppState& s, bool value) { s.session()->setMicPending(value); }
    static void setStatus(AppState& s, const QString& value) { s.session()->setStatus(value); }
    static void setSystemAudioActive(AppState& s, bool value) { s.session()->setSystemAudioActive(value); }
    static void setSessionElapsedLabel(AppState& s, const QString& v) { s.session()->setSessionElapsedLabel(v); }
    // isAsking, the rewording IDs and the pinned suggestions live on the cue board, not on the
    // session controller.
    static void setIsAsking(AppState& s, bool value) { s.cues()->setIsAsking(value); }
    // std::nullopt stands for no saved session; the PDF and summary setters below take their
    // optionals the same way.
    static void setLastSavedSession(AppState& s, const std::optional<QString>& v) { s.session()->setLastSavedSession(v); }
    static void setLastSavedPDF(AppState& s, const std::optional<QString>& v) { s.session()->setLastSavedPDF(v); }
    static void setLastSummary(AppState& s, const std::optional<SessionSummary>& v) { s.session()->setLastSummary(v); }
    static void setModelStatus(AppState& s, const ModelStatus& value) { s.onDeviceModel()->setModelStatus(value); }
    static void setRewordingIDs(AppState& s, const QSet<QUuid>& value) { s.cues()->setRewordingIDs(value); }
    static void setPinnedSuggestions(AppState& s, const QHash<QUuid, Suggestion>& value)
    {
        s.cues()->setPinnedSuggestions(value);
    }

    // Replaces a list's rows (a removal of all, then one insert per row).
    static void setTranscript(AppState& s, const QList<Utterance>& rows)
    {
        // With an empty list only the clear runs, leaving the transcript empty; the rows keep the
        // order given, first row first.
        s.transcript()->clear();
        for (const Utterance& row : rows)
            s.transcript()->append(row);
    }
    static void setSuggestions(AppState& s, const QList<Suggestion>& rows)
    {
        s.suggestions()->clear();
        for (const Suggestion& row : rows)
            s.suggestions()->append(row);
    }
    // Puts one row at the front without touching the rest, unlike setSuggestions, which rebuilds
    // the list in order.
    static void prependSuggestion(AppState& s, const Suggestion& row) { s.suggestions()->prepend(row); }
    static void setTranslations(AppState& s, const QList<TranslatedUtterance>& rows)
    {
        s.translations()->clear();
        for (const TranslatedUtterance& row : rows)
            s.translations()->append(row);
    }
    static void appendTranslation(AppState& s, const TranslatedUtterance& row) { s.translations()->append(row); }
    static void replaceTranslation(AppState& s, int index, const TranslatedUtterance& row)
    {
        // The index goes to replaceAt as given; this code checks no range, so it must already name
        // a row in the list.
        s.translations()->replaceAt(index, row);
    }
};

} // namespace ostrevane
