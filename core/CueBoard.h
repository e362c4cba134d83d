#pragma once

#include "core/PinnedCueWindows.h"
#include "model/SessionModels.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/Error.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrevane {

class AppState;
class SessionFactory;

// The cues of the session and what the user does with them: questions and their answers, cueing now,
// copying, dismissing, rewording, pinning into panels of their own, and the short notice of the HUD.
class CueBoard : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<QUuid> rewordingIDs READ rewordingIDs NOTIFY rewordingIDsChanged)
    Q_PROPERTY(QHash<QUuid, ostrevane::Suggestion> pinnedSuggestions READ pinnedSuggestions
                   NOTIFY pinnedSuggestionsChanged)
    Q_PROPERTY(bool isAsking READ isAsking NOTIFY isAskingChanged)
    Q_PROPERTY(std::optional<QString> hudToast READ hudToast NOTIFY hudToastChanged)
    Q_PROPERTY(bool canAsk READ canAsk NOTIFY canAskChanged)

public:
    // `state` owns this board and outlives it; so do `desktop` and `clock`.
    CueBoard(AppState& state, std::shared_ptr<SessionFactory> factory, DesktopServices& desktop, Clock& clock,
             std::shared_ptr<PinnedCueWindowFactory> pinnedWindows, QObject* parent = nullptr);
    ~CueBoard() override;

    // Cue ids whose rewording is under way.
    const QSet<QUuid>& rewordingIDs() const { return m_rewordingIDs; }
    // The pinned cues, under the id each had when pinned (a reworded pinned cue keeps its old key).
    const QHash<QUuid, Suggestion>& pinnedSuggestions() const { return m_pinnedSuggestions; }
    // The open pinned panels, keyed like pinnedSuggestions (null where no panel could be made).
    const std::map<QUuid, std::unique_ptr<PinnedCueWindow>>& pinnedWindows() const { return m_pinnedControllers; }
    bool isAsking() const { return m_isAsking; }
    const std::optional<QString>& hudToast() const { return m_hudToast; }
    // A session is running, or the last one left a transcript to ask about.
    bool canAsk() const;

    // Asks the suggestion model about the transcript; the answer arrives as a cue at the top of the list.
    void askQuestion(const QString& question);
    // Asks the running session's cue engine for cues at once.
    void cueNow();
    void copyCue(const Suggestion& suggestion);
    void dismiss(const QUuid& id);
    void reword(const Suggestion& suggestion);
    void pin(const Suggestion& suggestion);
    void unpin(const QUuid& id);
    void unpinAll();
    // Where the next pinned panel goes, in design coordinates (bottom-left origin).
    QPointF nextPinnedOrigin() const;
    // Closes every pinned panel and opens it again where it was, with the same cue.
    void rebuildPinnedCues();
    // Shows `text` as the HUD's notice for a moment.
    void showToast(const QString& text);
    void openLastPDF(std::function<void(const QString& path)> onNotOpened = {});
    // Asks the suggestion HUD to put the keyboard focus into its ask field.
    void requestAskFocus() { emit askFocusRequested(); }

signals:
    void rewordingIDsChanged();
    void pinnedSuggestionsChanged();
    void isAskingChanged();
    void hudToastChanged();
    void canAskChanged();
    void askFocusRequested();

private:
    friend struct AppStateProbe; // tests put the state in place without running a session

    void setRewordingIDs(const QSet<QUuid>& value);
    void setPinnedSuggestions(const QHash<QUuid, Suggestion>& value);
    void setIsAsking(bool value);
    void setHudToast(const std::optional<QString>& value);
    void unpinAllWithoutNotice();
    void finishAnswer(const QString& question, const Result<QString>& reply);
    void finishReword(const Suggestion& original, const std::optional<Suggestion>& reworded);

    AppState& m_state;
    std::shared_ptr<SessionFactory> m_factory;
    DesktopServices& m_desktop;
    Clock& m_clock;
    std::shared_ptr<PinnedCueWindowFactory> m_pinnedWindows;

    QSet<QUuid> m_rewordingIDs;
    QHash<QUuid, Suggestion> m_pinnedSuggestions;
    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> m_pinnedControllers;
    bool m_isAsking = false;
    std::optional<QString> m_hudToast;
    SingleShotTimer m_toastTimer; // clears hudToast
};

} // namespace ostrevane
