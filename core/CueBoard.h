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
#include <vector>

namespace ostrevane {

class ApiKeys;
class AppSettings;
class CueListModel;
class MeetingBrief;
class SessionController;
class SessionFactory;
class TranscriptModel;

// What the board uses; each outlives it.
struct CueBoardInputs {
    // Whether a session runs, its pipeline (cue now, rewording), its report; a new or cleared session unpins
    // every cue.
    const SessionController& session;
    const AppSettings& settings; // the suggestion model answers questions
    const ApiKeys& keys;         // its route
    const MeetingBrief& brief;
    const TranscriptModel& transcript; // a question's context
    CueListModel& suggestions;         // answers arrive here; copied, dismissed, pinned and reworded cues leave
    std::shared_ptr<SessionFactory> factory;
    DesktopServices& desktop; // clipboard, opening the report
    Clock& clock;
    // Makes a pinned panel for a cue with its bottom-left corner at an origin, not yet shown; empty, or
    // returning null: the cue is pinned without a panel.
    std::function<std::unique_ptr<PinnedCueWindow>(const Suggestion&, QPointF)> makePinnedWindow = {};
    // The main screen's visible frame in design coordinates; empty, or nothing: no screen.
    std::function<std::optional<QRectF>()> pinnedScreenFrame = {};
    // The frames, as they are now, of the windows a new pinned panel must not cover (the HUDs on screen), in
    // design coordinates; empty: none.
    std::function<std::vector<QRectF>()> framesToKeepClear = {};
    // Where a question's failure goes to be shown as the session's error, replacing the one shown (the
    // session's lastError); empty: only the board keeps it.
    std::function<void(const Error&)> reportError = {};
};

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
    Q_PROPERTY(std::optional<ostrevane::Error> questionError READ questionError NOTIFY questionErrorChanged)

public:
    explicit CueBoard(CueBoardInputs inputs, QObject* parent = nullptr);
    ~CueBoard() override;

    // Cue ids whose rewording is under way.
    const QSet<QUuid>& rewordingIDs() const { return m_rewordingIDs; }
    // The pinned cues, under the id each had when pinned (a reworded pinned cue keeps its old key).
    const QHash<QUuid, Suggestion>& pinnedSuggestions() const { return m_pinnedSuggestions; }
    // The open pinned panels, keyed like pinnedSuggestions (null where no panel could be made).
    const std::map<QUuid, std::unique_ptr<PinnedCueWindow>>& pinnedWindows() const { return m_pinnedControllers; }
    bool isAsking() const { return m_isAsking; }
    const std::optional<QString>& hudToast() const { return m_hudToast; }
    // The notice shown only informs ("No cue right now…") rather than reports something done ("Copied to
    // clipboard"): the HUD marks only what was done with a check mark. Changes with hudToast.
    bool hudToastIsNotice() const { return m_hudToastIsNotice; }
    // A session is running, or the last one left a transcript to ask about.
    bool canAsk() const;
    // Why the last typed question got no answer, for the ask field (the same error is reported as the
    // session's, under the code SessionController::QuestionFailed); none once another is asked, it is
    // dismissed or the session is cleared.
    const std::optional<Error>& questionError() const { return m_questionError; }
    void dismissQuestionError() { setQuestionError(std::nullopt); }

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
    // Shows `text` as the HUD's notice for a moment: something done.
    void showToast(const QString& text);
    // Shows `text` the same way, as information that reports no success.
    void showNotice(const QString& text);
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
    void questionErrorChanged();

private:
    void setRewordingIDs(const QSet<QUuid>& value);
    void setPinnedSuggestions(const QHash<QUuid, Suggestion>& value);
    void setIsAsking(bool value);
    void setQuestionError(const std::optional<Error>& value);
    void questionFailed(const QString& description);
    void setHudToast(const std::optional<QString>& value);
    void show(const QString& text, bool notice);
    void unpinAllWithoutNotice();
    void finishAnswer(const QString& question, const Result<QString>& reply);
    void finishReword(const Suggestion& original, const std::optional<Suggestion>& reworded);

    CueBoardInputs m_in;

    QSet<QUuid> m_rewordingIDs;
    QHash<QUuid, Suggestion> m_pinnedSuggestions;
    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> m_pinnedControllers;
    bool m_isAsking = false;
    std::optional<Error> m_questionError;
    std::optional<QString> m_hudToast;
    bool m_hudToastIsNotice = false;
    SingleShotTimer m_toastTimer; // clears hudToast
};

} // namespace ostrevane
