#pragma once

#include "core/SessionFinalization.h"
#include "core/StartHold.h"
#include "model/SessionSummary.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "records/ReportRenderer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

class ApiKeys;
class AppSettings;
class CueListModel;
class LiveActivity;
class MeetingBrief;
class MeetingPipeline;
class OnDeviceModel;
class SessionFactory;
class SessionFinisher;
class SessionStore;
class TranscriptModel;
class TranslationModel;

// What the controller uses; each outlives it.
struct SessionControllerInputs {
    const AppSettings& settings;    // what a session is built with; the summary model
    ApiKeys& keys;                  // read before a start, saved at it
    const MeetingBrief& brief;      // given to the cue engine and the debrief
    const OnDeviceModel& onDevice;  // the on-device engine and whether its model is ready
    LiveActivity& live;             // levels and caption
    // The session's lists, filled while it runs and emptied by a new start or a clear.
    TranscriptModel& transcript;
    CueListModel& suggestions;
    TranslationModel& translations;
    std::shared_ptr<SessionFactory> factory; // builds the pipeline and the language-model clients
    SessionStore& store;                     // where the finished session is written
    Clock& clock;
    ReportRenderer renderReport = {};        // the finished session's report; empty: the PDF exporter's
};

// The live session: starts and stops it, has it finished (debrief, session file, report) by its finisher, and
// holds its state and the results of the last one. The session state is read-only to views; only lastError
// is writable.
class SessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool micActive READ micActive NOTIFY micActiveChanged)
    Q_PROPERTY(bool micPending READ micPending NOTIFY micPendingChanged)
    Q_PROPERTY(bool systemAudioActive READ systemAudioActive NOTIFY systemAudioActiveChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(bool isGeneratingSummary READ isGeneratingSummary NOTIFY isGeneratingSummaryChanged)
    Q_PROPERTY(QString sessionElapsedLabel READ sessionElapsedLabel NOTIFY sessionElapsedLabelChanged)
    Q_PROPERTY(std::optional<ostrevane::Error> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<QString> lastSavedSession READ lastSavedSession NOTIFY lastSavedSessionChanged)
    Q_PROPERTY(std::optional<QString> lastSavedPDF READ lastSavedPDF NOTIFY lastSavedPDFChanged)
    Q_PROPERTY(std::optional<ostrevane::SessionSummary> lastSummary READ lastSummary NOTIFY lastSummaryChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)
    Q_PROPERTY(ostrevane::StartHold startHold READ startHold NOTIFY startHoldChanged)

public:
    // The domain of the errors this controller and the cue board report, and what each code means, so that
    // a banner can tell them apart.
    static constexpr char kErrorDomain[] = "Session";
    enum ErrorCode {
        StartRefused = 1,   // the session could not be built; nothing started
        KeysNotSaved,       // the changed API keys could not be written at start
        SessionFailed,      // the running session's engine or pipeline reported a failure
        DebriefFailed,      // the debrief could not be written
        SaveFailed,         // the session file could not be written
        QuestionFailed,     // a typed question got no answer
        ModelsUnreachable,  // the session runs, but some of its models have neither a key nor a relay
    };
    static Error sessionError(ErrorCode code, QString description);

    explicit SessionController(SessionControllerInputs inputs, QObject* parent = nullptr);
    ~SessionController() override;

    bool isRunning() const { return m_isRunning; }
    const QString& status() const { return m_status; }
    bool micActive() const { return m_micActive; }
    bool micPending() const { return m_micPending; }
    bool systemAudioActive() const { return m_systemAudioActive; }
    bool isFinalizing() const { return m_isFinalizing; }
    bool isGeneratingSummary() const { return m_isGeneratingSummary; }
    const QString& sessionElapsedLabel() const { return m_sessionElapsedLabel; }
    const std::optional<Error>& lastError() const { return m_lastError; }
    // The latest error's description; nothing when there is none.
    std::optional<QString> lastErrorText() const;
    void setLastError(const std::optional<Error>& value);
    const std::optional<QString>& lastSavedSession() const { return m_lastSavedSession; }
    const std::optional<QString>& lastSavedPDF() const { return m_lastSavedPDF; }
    const std::optional<SessionSummary>& lastSummary() const { return m_lastSummary; }
    // No session running and nothing holding the start.
    bool canStart() const;
    // What keeps a session from starting while none runs (finishing, reading the keys, a broken key, the
    // on-device model, nothing to transcribe); Kind::None when nothing does. Whatever the views say about a
    // dimmed Start is this value's text.
    const StartHold& startHold() const { return m_startHold; }

    // The running session's pipeline; null when none runs.
    const std::shared_ptr<MeetingPipeline>& pipeline() const { return m_pipeline; }
    const std::optional<QDateTime>& sessionStartedAt() const { return m_sessionStartedAt; }
    double elapsedSeconds() const;

    // Checks the models and the engine, builds the session and starts it; on a failed check only lastError
    // changes. Does nothing while a session runs or finalizes.
    void startSession();
    // Clears the live state at once and hands the session to the finisher (debrief, file, report).
    void stopSession();
    // The user's start/stop control (the HUD's button, the control window's, the tray's item): stops a
    // running session, else starts one. A toggle within kToggleGuard of the last start or stop it made
    // is ignored: it is the second click of a double click, not a decision.
    void toggleSession();
    static constexpr Milliseconds kToggleGuard{600};
    // For quitting: waits at most `bound` for the running or finalizing session to be finished (stopping it
    // when it runs). Past the bound, whatever stage the stop is in, the session is saved from what is in
    // memory (without a debrief that has not come) and the debrief is given up. True when nothing is left
    // unsaved.
    QCoro::Task<bool> saveBeforeQuit(Milliseconds bound);
    // Empties the lists and the last results (the cue board unpins every cue); a running session goes on, its
    // elapsed time counting again from now. Refused while a session is being finished: its file, debrief and
    // report are on their way and would land in the emptied view.
    void clearSession();

signals:
    void isRunningChanged();
    void statusChanged();
    void micActiveChanged();
    void micPendingChanged();
    void systemAudioActiveChanged();
    void isFinalizingChanged();
    void isGeneratingSummaryChanged();
    void sessionElapsedLabelChanged();
    // Once a second while ages ("just now", "12s ago") are on show: while a session runs, and after it as
    // long as cues or translations are listed. Views read their ages again on it.
    void agesTick();
    void lastErrorChanged();
    void lastSavedSessionChanged();
    void lastSavedPDFChanged();
    void lastSummaryChanged();
    void canStartChanged();
    void startHoldChanged();
    // The lists and results of the last session were emptied: a new session started, or they were cleared.
    void sessionCleared();

private:
    void setIsRunning(bool value);
    void setStatus(const QString& value);
    void setMicActive(bool value);
    void setMicPending(bool value);
    void setSystemAudioActive(bool value);
    void setIsFinalizing(bool value);
    void setIsGeneratingSummary(bool value);
    void setSessionElapsedLabel(const QString& value);
    void setLastSavedSession(const std::optional<QString>& value);
    void setLastSavedPDF(const std::optional<QString>& value);
    void setLastSummary(const std::optional<SessionSummary>& value);
    void reportError(ErrorCode code, const QString& description);
    // Shows a failure the running session's engine or pipeline reported, as SessionFailed.
    void reportTrouble(const Error& trouble);
    // Clears the shown error when it is the session trouble that just ended: the one reported with the same
    // domain and code.
    void endTrouble(const Error& ended);
    StartHold currentHold() const;
    // Reads the hold again after one of its inputs changed; canStart follows every such change.
    void updateHold();

    // The pipeline's callbacks (MeetingPipeline::Callbacks): deduced in the source, so that views including this
    // header do not compile against the engine.
    auto pipelineCallbacks();
    void scheduleElapsedTick();
    // Starts or stops agesTick as a session runs or lists with ages fill and empty.
    void updateAgesTick();
    void formatElapsed();
    void emptyLastSession();

    SessionControllerInputs m_in;
    Clock& m_clock;
    SessionFinisher* m_finisher; // a child

    bool m_isRunning = false;
    QString m_status = QStringLiteral("Idle");
    bool m_micActive = false;
    bool m_micPending = false;
    bool m_systemAudioActive = false;
    bool m_isFinalizing = false;
    bool m_isGeneratingSummary = false;
    QString m_sessionElapsedLabel = QStringLiteral("00:00");
    std::optional<Error> m_lastError;
    std::optional<Error> m_shownTrouble; // what the engine or pipeline reported, while lastError shows it
    std::optional<QString> m_lastSavedSession;
    std::optional<QString> m_lastSavedPDF;
    std::optional<SessionSummary> m_lastSummary;

    std::shared_ptr<MeetingPipeline> m_pipeline;
    std::optional<QDateTime> m_sessionStartedAt;
    SessionFinalization::Engine m_sessionEngine; // what the running (or last) session transcribes with
    std::optional<SteadyTime> m_lastToggle; // when toggleSession last started or stopped one
    StartHold m_startHold;
    // The running session was told at its start which of its models cannot be reached; the requests that
    // fail for that reason are not reported again.
    bool m_modelsUnreachableSaid = false;
    SingleShotTimer m_elapsedTimer; // the running session's one-second tick, started again on each tick
    SingleShotTimer m_agesTimer;    // agesTick, started again on each tick while ages are shown
};

} // namespace ostrevane
