#pragma once

#include "app/core/ApiKey.h"
#include "app/core/AttachmentReader.h"
#include "app/core/KeyStore.h"
#include "app/core/PinnedCueWindows.h"
#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "app/core/LiveActivity.h"
#include "engine/CaptureSources.h"
#include "engine/cues/SuggestionPace.h"
#include "engine/llm/LanguageModel.h"
#include "engine/llm/ServiceEndpoints.h"
#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/ModelStatus.h"
#include "engine/transcription/TranscriptionMode.h"
#include "platform/Clock.h"
#include "platform/DesktopServices.h"
#include "platform/Error.h"
#include "platform/Logging.h"
#include "platform/SpeechRecognizer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The log of every AppState operation, "com.dunmorra.Ostrevane.AppState".
OSTREVANE_DECLARE_LOGGING_CATEGORY(lcAppState)

namespace ostrevane {

class MeetingPipeline;
class SessionStore;

// What AppState is made with. `keyStore` and `recognizerFactory` are required.
struct AppStateServices {
    // Null: the user's own settings (organisation "dunmorra", application "Ostrevane").
    std::unique_ptr<QSettings> settings;
    // The program's is a SecretsKeyStore.
    std::shared_ptr<KeyStore> keyStore;
    std::shared_ptr<SpeechRecognizerFactory> recognizerFactory;
    AttachmentReader readAttachment; // empty: AttachmentLoader::load
    // The program's resource folder, where a bundled speech model may be found.
    std::optional<QString> resourceFolder;
    Clock* clock = nullptr; // null: the system clock
    // The session's captures; null: the sound server's (PulseCaptureFactory).
    std::shared_ptr<CaptureFactory> captures;
    // Base URLs of the cloud services and the relay; nothing: ServiceEndpoints::fromConfiguration().
    std::optional<ServiceEndpoints> endpoints;
    // Where sessions and reports are saved; null: SessionStore::shared().
    SessionStore* sessionStore = nullptr;
    // Clipboard and opening files; null: the desktop's.
    DesktopServices* desktop = nullptr;
    // The floating panels of pinned cues; null: pinning keeps the cue in the maps and shows nothing.
    std::shared_ptr<PinnedCueWindowFactory> pinnedWindows;
};

// The one observable state of the program: the user's settings (loaded from QSettings when made and written
// back on every later assignment, even of an unchanged value), the API keys, the live state of the current
// session, the results of the last one and the visibility of the panels. Lives on the GUI thread; every
// property announces each assignment through its NOTIFY signal.
class AppState : public QObject {
    Q_OBJECT
    // Session state
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QList<ostrevane::Utterance> transcript READ transcript WRITE setTranscript NOTIFY transcriptChanged)
    Q_PROPERTY(QList<ostrevane::Suggestion> suggestions READ suggestions WRITE setSuggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(QList<ostrevane::TranslatedUtterance> translations READ translations WRITE setTranslations
                   NOTIFY translationsChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool micActive READ micActive WRITE setMicActive NOTIFY micActiveChanged)
    Q_PROPERTY(bool micPending READ micPending WRITE setMicPending NOTIFY micPendingChanged)
    Q_PROPERTY(bool systemAudioActive READ systemAudioActive WRITE setSystemAudioActive NOTIFY systemAudioActiveChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing WRITE setIsFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(ostrevane::LiveActivity* live READ live CONSTANT)
    Q_PROPERTY(std::optional<QString> hudToast READ hudToast WRITE setHudToast NOTIFY hudToastChanged)
    Q_PROPERTY(bool isAsking READ isAsking WRITE setIsAsking NOTIFY isAskingChanged)
    Q_PROPERTY(int askFocusTick READ askFocusTick WRITE setAskFocusTick NOTIFY askFocusTickChanged)
    Q_PROPERTY(QString sessionElapsedLabel READ sessionElapsedLabel WRITE setSessionElapsedLabel
                   NOTIFY sessionElapsedLabelChanged)
    Q_PROPERTY(bool hudVisible READ hudVisible WRITE setHudVisible NOTIFY hudVisibleChanged)
    Q_PROPERTY(bool translationHUDVisible READ translationHUDVisible WRITE setTranslationHUDVisible
                   NOTIFY translationHUDVisibleChanged)
    Q_PROPERTY(std::optional<QString> lastSavedSession READ lastSavedSession WRITE setLastSavedSession
                   NOTIFY lastSavedSessionChanged)
    Q_PROPERTY(std::optional<QString> lastSavedPDF READ lastSavedPDF WRITE setLastSavedPDF NOTIFY lastSavedPDFChanged)
    Q_PROPERTY(std::optional<ostrevane::SessionSummary> lastSummary READ lastSummary WRITE setLastSummary
                   NOTIFY lastSummaryChanged)
    Q_PROPERTY(ostrevane::ModelStatus modelStatus READ modelStatus WRITE setModelStatus NOTIFY modelStatusChanged)
    Q_PROPERTY(bool isGeneratingSummary READ isGeneratingSummary WRITE setIsGeneratingSummary
                   NOTIFY isGeneratingSummaryChanged)
    Q_PROPERTY(QSet<QUuid> rewordingIDs READ rewordingIDs WRITE setRewordingIDs NOTIFY rewordingIDsChanged)
    Q_PROPERTY(QHash<QUuid, ostrevane::Suggestion> pinnedSuggestions READ pinnedSuggestions WRITE setPinnedSuggestions
                   NOTIFY pinnedSuggestionsChanged)
    // Settings, persisted under their own names
    Q_PROPERTY(bool stealthMode READ stealthMode WRITE setStealthMode NOTIFY stealthModeChanged)
    Q_PROPERTY(bool onboardingCompleted READ onboardingCompleted WRITE setOnboardingCompleted
                   NOTIFY onboardingCompletedChanged)
    Q_PROPERTY(bool debugMenuVisible READ debugMenuVisible WRITE setDebugMenuVisible NOTIFY debugMenuVisibleChanged)
    Q_PROPERTY(QString suggestionModelID READ suggestionModelID WRITE setSuggestionModelID
                   NOTIFY suggestionModelIDChanged)
    Q_PROPERTY(QString translationModelID READ translationModelID WRITE setTranslationModelID
                   NOTIFY translationModelIDChanged)
    Q_PROPERTY(QString summaryModelID READ summaryModelID WRITE setSummaryModelID NOTIFY summaryModelIDChanged)
    Q_PROPERTY(QString summaryLanguage READ summaryLanguage WRITE setSummaryLanguage NOTIFY summaryLanguageChanged)
    Q_PROPERTY(QString meetingLanguage READ meetingLanguage WRITE setMeetingLanguage NOTIFY meetingLanguageChanged)
    Q_PROPERTY(bool translationEnabled READ translationEnabled WRITE setTranslationEnabled
                   NOTIFY translationEnabledChanged)
    Q_PROPERTY(QString translationLanguage READ translationLanguage WRITE setTranslationLanguage
                   NOTIFY translationLanguageChanged)
    Q_PROPERTY(ostrevane::SuggestionPace suggestionPace READ suggestionPace WRITE setSuggestionPace
                   NOTIFY suggestionPaceChanged)
    Q_PROPERTY(ostrevane::TranscriptionMode transcriptionMode READ transcriptionMode WRITE setTranscriptionMode
                   NOTIFY transcriptionModeChanged)
    Q_PROPERTY(QString meetingTopic READ meetingTopic WRITE setMeetingTopic NOTIFY meetingTopicChanged)
    Q_PROPERTY(QString meetingParticipants READ meetingParticipants WRITE setMeetingParticipants
                   NOTIFY meetingParticipantsChanged)
    Q_PROPERTY(QString meetingContext READ meetingContext WRITE setMeetingContext NOTIFY meetingContextChanged)
    Q_PROPERTY(QString meetingAttachmentName READ meetingAttachmentName WRITE setMeetingAttachmentName
                   NOTIFY meetingAttachmentNameChanged)
    Q_PROPERTY(QString meetingAttachmentText READ meetingAttachmentText WRITE setMeetingAttachmentText
                   NOTIFY meetingAttachmentTextChanged)
    // API keys: in memory here, kept in the key store
    Q_PROPERTY(QString anthropicKey READ anthropicKey WRITE setAnthropicKey NOTIFY anthropicKeyChanged)
    Q_PROPERTY(QString openRouterKey READ openRouterKey WRITE setOpenRouterKey NOTIFY openRouterKeyChanged)
    Q_PROPERTY(QString deepgramKey READ deepgramKey WRITE setDeepgramKey NOTIFY deepgramKeyChanged)
    // Derived
    Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)
    Q_PROPERTY(bool canAsk READ canAsk NOTIFY canAskChanged)

public:
    // Settings keys and their built-in defaults.
    static constexpr char kDefaultSuggestionModelID[] = "anthropic/claude-haiku-4.5";
    static constexpr char kDefaultTranslationModelID[] = "google/gemini-2.5-flash-lite";
    static constexpr char kDefaultSummaryModelID[] = "anthropic/claude-sonnet-4.6";
    static constexpr char kDefaultSummaryLanguage[] = "English";
    static constexpr char kDefaultMeetingLanguage[] = "Multi";
    static constexpr char kDefaultTranslationLanguage[] = "English";

    // Loads the settings and starts reading the API keys; returns before the keys are read.
    explicit AppState(AppStateServices services, QObject* parent = nullptr);
    ~AppState() override;

    // The process's state, for callbacks that must not keep it alive; null once it is gone.
    static AppState* current();

    // The user's own settings store of the program.
    static std::unique_ptr<QSettings> userSettings();

    QSettings& settings() { return *m_settings; }

    // Calls `apply` with `getter`'s value on a later pass of `context`'s event loop, then again after every
    // assignment announced by `notify`, always queued, with the value current at delivery. Ends with
    // `context` or this state. For views and windows; persisting writes never go through here.
    template <typename Getter, typename Apply>
    QMetaObject::Connection subscribe(QObject* context, void (AppState::*notify)(), Getter getter, Apply apply)
    {
        QPointer<AppState> self(this);
        auto deliver = [self, getter, apply]() {
            if (self)
                apply(std::invoke(getter, self.data()));
        };
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
        return connect(this, notify, context, deliver, Qt::QueuedConnection);
    }

    // --- Session state ---
    bool isRunning() const { return m_isRunning; }
    void setIsRunning(bool value);
    const QString& status() const { return m_status; }
    void setStatus(const QString& value);
    const QList<Utterance>& transcript() const { return m_transcript; }
    void setTranscript(const QList<Utterance>& value);
    const QList<Suggestion>& suggestions() const { return m_suggestions; }
    void setSuggestions(const QList<Suggestion>& value);
    const QList<TranslatedUtterance>& translations() const { return m_translations; }
    void setTranslations(const QList<TranslatedUtterance>& value);
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(const std::optional<QString>& value);
    bool micActive() const { return m_micActive; }
    void setMicActive(bool value);
    bool micPending() const { return m_micPending; }
    void setMicPending(bool value);
    bool systemAudioActive() const { return m_systemAudioActive; }
    void setSystemAudioActive(bool value);
    bool isFinalizing() const { return m_isFinalizing; }
    void setIsFinalizing(bool value);
    // Live levels and caption; the same object for the life of the state.
    LiveActivity* live() const { return m_live; }
    const std::optional<QString>& hudToast() const { return m_hudToast; }
    void setHudToast(const std::optional<QString>& value);
    bool isAsking() const { return m_isAsking; }
    void setIsAsking(bool value);
    int askFocusTick() const { return m_askFocusTick; }
    void setAskFocusTick(int value);
    const QString& sessionElapsedLabel() const { return m_sessionElapsedLabel; }
    void setSessionElapsedLabel(const QString& value);
    bool hudVisible() const { return m_hudVisible; }
    void setHudVisible(bool value);
    bool translationHUDVisible() const { return m_translationHUDVisible; }
    void setTranslationHUDVisible(bool value);
    const std::optional<QString>& lastSavedSession() const { return m_lastSavedSession; }
    void setLastSavedSession(const std::optional<QString>& value);
    const std::optional<QString>& lastSavedPDF() const { return m_lastSavedPDF; }
    void setLastSavedPDF(const std::optional<QString>& value);
    const std::optional<SessionSummary>& lastSummary() const { return m_lastSummary; }
    void setLastSummary(const std::optional<SessionSummary>& value);
    const ModelStatus& modelStatus() const { return m_modelStatus; }
    void setModelStatus(const ModelStatus& value);
    bool isGeneratingSummary() const { return m_isGeneratingSummary; }
    void setIsGeneratingSummary(bool value);
    const QSet<QUuid>& rewordingIDs() const { return m_rewordingIDs; }
    void setRewordingIDs(const QSet<QUuid>& value);
    const QHash<QUuid, Suggestion>& pinnedSuggestions() const { return m_pinnedSuggestions; }
    void setPinnedSuggestions(const QHash<QUuid, Suggestion>& value);

    // --- Settings ---
    bool stealthMode() const { return m_stealthMode; }
    void setStealthMode(bool value);
    bool onboardingCompleted() const { return m_onboardingCompleted; }
    void setOnboardingCompleted(bool value);
    bool debugMenuVisible() const { return m_debugMenuVisible; }
    void setDebugMenuVisible(bool value);
    const QString& suggestionModelID() const { return m_suggestionModelID; }
    void setSuggestionModelID(const QString& value);
    const QString& translationModelID() const { return m_translationModelID; }
    void setTranslationModelID(const QString& value);
    const QString& summaryModelID() const { return m_summaryModelID; }
    void setSummaryModelID(const QString& value);
    const QString& summaryLanguage() const { return m_summaryLanguage; }
    void setSummaryLanguage(const QString& value);
    const QString& meetingLanguage() const { return m_meetingLanguage; }
    void setMeetingLanguage(const QString& value);
    bool translationEnabled() const { return m_translationEnabled; }
    void setTranslationEnabled(bool value);
    const QString& translationLanguage() const { return m_translationLanguage; }
    void setTranslationLanguage(const QString& value);
    SuggestionPace suggestionPace() const { return m_suggestionPace; }
    void setSuggestionPace(SuggestionPace value);
    TranscriptionMode transcriptionMode() const { return m_transcriptionMode; }
    // Choosing the on-device engine also starts loading its model (once per process), on a later pass.
    void setTranscriptionMode(TranscriptionMode value);

    // --- Meeting brief (settings too) ---
    const QString& meetingTopic() const { return m_meetingTopic; }
    void setMeetingTopic(const QString& value);
    const QString& meetingParticipants() const { return m_meetingParticipants; }
    void setMeetingParticipants(const QString& value);
    const QString& meetingContext() const { return m_meetingContext; }
    void setMeetingContext(const QString& value);
    const QString& meetingAttachmentName() const { return m_meetingAttachmentName; }
    void setMeetingAttachmentName(const QString& value);
    const QString& meetingAttachmentText() const { return m_meetingAttachmentText; }
    void setMeetingAttachmentText(const QString& value);

    // The brief the language models receive: the trimmed topic, participants and context with their labels,
    // then the attached document, separated by an empty line; nothing when none of them has text.
    std::optional<QString> meetingBrief() const;
    // The attached document fenced for a prompt; nothing when its trimmed text is empty.
    std::optional<QString> attachedDocumentBlock() const;
    // Empties the five brief fields, each assignment persisted.
    void clearMeetingContext();
    // Reads the document off the GUI thread and attaches it (name, then text). On failure nothing changes and
    // the reader's error comes back unchanged.
    QCoro::Task<Result<void>> importAttachment(QString path);

    // --- API keys ---
    const QString& anthropicKey() const { return m_anthropicKey; }
    void setAnthropicKey(const QString& value);
    const QString& openRouterKey() const { return m_openRouterKey; }
    void setOpenRouterKey(const QString& value);
    const QString& deepgramKey() const { return m_deepgramKey; }
    void setDeepgramKey(const QString& value);
    const QString& apiKey(ApiKey key) const;
    void setApiKey(ApiKey key, const QString& value);
    const ApiKeyState& apiKeyState(ApiKey key) const;
    // True once the reads started at construction have all ended, whatever they found.
    bool apiKeysRead() const { return m_pendingKeyReads == 0; }
    // The keys the user assigned since they were read or last marked saved.
    QList<ApiKey> changedApiKeys() const;
    // After a successful write of the key to the key store.
    void markApiKeySaved(ApiKey key);
    KeyStore& keyStore() { return *m_keyStore; }

    // --- Derived ---
    // No session running or finalizing, and the cloud engine chosen or the on-device model ready.
    bool canStart() const;
    // A session is running, or the last one left a transcript to ask about.
    bool canAsk() const { return m_isRunning || !m_transcript.isEmpty(); }

    // --- On-device model ---
    // At the end of launching: loads the on-device model when that engine is chosen.
    void loadModel();
    // Makes the on-device engine and starts its load, the first time only.
    void ensureWhisperEngine();
    LocalWhisperEngine* whisperEngine() const { return m_whisperEngine.get(); }

    // --- Session controller fields ---
    const std::shared_ptr<MeetingPipeline>& pipeline() const { return m_pipeline; }
    const std::optional<QDateTime>& sessionStartedAt() const { return m_sessionStartedAt; }
    Clock& clock() const { return *m_clock; }

    // --- Session start and stop (AppStateSession.cpp) ---
    // Checks the models and the engine, builds the session and starts it; on a failed check only
    // lastError changes. Does nothing while a session runs or finalizes.
    void startSession();
    // Clears the live state at once and finishes the session (debrief, file, report) in a task.
    void stopSession();
    // A client for a catalogue model: the user's own key when there is one, else the relay.
    std::shared_ptr<LanguageModel> makeLLMClient(const QString& modelID);
    // Writes the keys the user changed to the key store; a failure is returned, and the other keys
    // are still written.
    QCoro::Task<Result<void>> saveAPIKeys();
    double elapsedSeconds() const;
    void formatElapsed();
    // For quitting: waits at most `bound` until the running or finalizing session has been written to
    // its session file (stopping it when it runs); past the bound a running debrief is given up and
    // the session is saved without it. True when nothing is left unsaved.
    QCoro::Task<bool> saveBeforeQuit(Milliseconds bound);

    // --- Cue and question actions (AppStateActions.cpp) ---
    void askQuestion(const QString& question);
    void cueNow();
    void copyCue(const Suggestion& suggestion);
    void dismiss(const QUuid& id);
    void reword(const Suggestion& suggestion);
    void showToast(const QString& text);
    void openLastPDF();
    void clearSession();

    // --- Pinned cues (AppStateActions.cpp) ---
    void pin(const Suggestion& suggestion);
    void unpin(const QUuid& id);
    void unpinAll();
    // Where the next pinned panel goes, in design coordinates (bottom-left origin).
    QPointF nextPinnedOrigin() const;
    void rebuildPinnedCues();
    const std::map<QUuid, std::unique_ptr<PinnedCueWindow>>& pinnedWindows() const { return m_pinnedControllers; }

    // --- Test seams ---
    // Installs a pipeline without starting a session, so the actions that need one can be tested alone.
    void setPipelineForTesting(std::shared_ptr<MeetingPipeline> pipeline) { m_pipeline = std::move(pipeline); }
    // Replaces makeLLMClient for the question action; empty restores it.
    void setLanguageModelFactoryForTesting(std::function<std::shared_ptr<LanguageModel>(const QString&)> factory)
    {
        m_languageModelFactoryForTesting = std::move(factory);
    }

signals:
    void isRunningChanged();
    void statusChanged();
    void transcriptChanged();
    void suggestionsChanged();
    void translationsChanged();
    void lastErrorChanged();
    void micActiveChanged();
    void micPendingChanged();
    void systemAudioActiveChanged();
    void isFinalizingChanged();
    void hudToastChanged();
    void isAskingChanged();
    void askFocusTickChanged();
    void sessionElapsedLabelChanged();
    void hudVisibleChanged();
    void translationHUDVisibleChanged();
    void lastSavedSessionChanged();
    void lastSavedPDFChanged();
    void lastSummaryChanged();
    void modelStatusChanged();
    void isGeneratingSummaryChanged();
    void rewordingIDsChanged();
    void pinnedSuggestionsChanged();
    void stealthModeChanged();
    void onboardingCompletedChanged();
    void debugMenuVisibleChanged();
    void suggestionModelIDChanged();
    void translationModelIDChanged();
    void summaryModelIDChanged();
    void summaryLanguageChanged();
    void meetingLanguageChanged();
    void translationEnabledChanged();
    void translationLanguageChanged();
    void suggestionPaceChanged();
    void transcriptionModeChanged();
    void meetingTopicChanged();
    void meetingParticipantsChanged();
    void meetingContextChanged();
    void meetingAttachmentNameChanged();
    void meetingAttachmentTextChanged();
    // Any of the five brief fields was assigned.
    void meetingBriefChanged();
    void anthropicKeyChanged();
    void openRouterKeyChanged();
    void deepgramKeyChanged();
    // A key read ended or a key was assigned or marked saved.
    void apiKeyStateChanged(ostrevane::ApiKey key);
    void apiKeysReadFinished();
    void canStartChanged();
    void canAskChanged();
    // The finishing session was written to its session file, or its finalization ended.
    void finalizeProgressed();

private:
    struct Finalization;
    QCoro::Task<> finalizeSession(std::shared_ptr<MeetingPipeline> pipeline, std::optional<QDateTime> startedAt,
                                  QDateTime stoppedAt, std::shared_ptr<Finalization> progress);
    void scheduleElapsedTick();
    void loadSettings();
    void persist(const char* key, const QVariant& value);
    QCoro::Task<> readApiKeys();
    void applyReadKey(ApiKey key, const KeyStore::ReadResult& result);
    QString& keyField(ApiKey key);
    void emitKeyChanged(ApiKey key);
    static void handleModelStatus(const QPointer<AppState>& state, const ModelStatus& status);

    std::unique_ptr<QSettings> m_settings;
    std::shared_ptr<KeyStore> m_keyStore;
    std::shared_ptr<SpeechRecognizerFactory> m_recognizerFactory;
    AttachmentReader m_readAttachment;
    std::optional<QString> m_resourceFolder;
    Clock* m_clock;

    // Session state
    bool m_isRunning = false;
    QString m_status = QStringLiteral("Idle");
    QList<Utterance> m_transcript;
    QList<Suggestion> m_suggestions; // newest first
    QList<TranslatedUtterance> m_translations;
    std::optional<QString> m_lastError;
    bool m_micActive = false;
    bool m_micPending = false;
    bool m_systemAudioActive = false;
    bool m_isFinalizing = false;
    LiveActivity* m_live; // a child of this state
    std::optional<QString> m_hudToast;
    bool m_isAsking = false;
    int m_askFocusTick = 0;
    QString m_sessionElapsedLabel = QStringLiteral("00:00");
    // Not settings: both panels are on at every launch.
    bool m_hudVisible = true;
    bool m_translationHUDVisible = true;
    std::optional<QString> m_lastSavedSession;
    std::optional<QString> m_lastSavedPDF;
    std::optional<SessionSummary> m_lastSummary;
    ModelStatus m_modelStatus;
    bool m_isGeneratingSummary = false;
    QSet<QUuid> m_rewordingIDs;
    QHash<QUuid, Suggestion> m_pinnedSuggestions;

    // Settings
    bool m_stealthMode = false;
    bool m_onboardingCompleted = false;
    bool m_debugMenuVisible = false;
    QString m_suggestionModelID;
    QString m_translationModelID;
    QString m_summaryModelID;
    QString m_summaryLanguage;
    QString m_meetingLanguage;
    bool m_translationEnabled = false;
    QString m_translationLanguage;
    SuggestionPace m_suggestionPace = SuggestionPace::Balanced;
    TranscriptionMode m_transcriptionMode = TranscriptionMode::Deepgram;
    QString m_meetingTopic;
    QString m_meetingParticipants;
    QString m_meetingContext;
    QString m_meetingAttachmentName;
    QString m_meetingAttachmentText;

    // API keys
    QString m_anthropicKey;
    QString m_openRouterKey;
    QString m_deepgramKey;
    std::map<ApiKey, ApiKeyState> m_keyStates;
    int m_pendingKeyReads = 0;

    // Session controller fields, owned here and released when cleared or overwritten.
    std::shared_ptr<MeetingPipeline> m_pipeline;
    std::optional<QDateTime> m_sessionStartedAt;
    std::map<QUuid, std::unique_ptr<PinnedCueWindow>> m_pinnedControllers;
    std::shared_ptr<CaptureFactory> m_captures;
    ServiceEndpoints m_endpoints;
    SessionStore* m_sessionStore;
    DesktopServices* m_desktop;
    std::shared_ptr<PinnedCueWindowFactory> m_pinnedWindows;
    std::shared_ptr<Finalization> m_finalization; // the session being finished, if any
    SingleShotTimer m_toastTimer;   // clears hudToast
    SingleShotTimer m_elapsedTimer; // the running session's one-second tick, started again on each tick
    // Made once per process; the load holds it too.
    std::shared_ptr<LocalWhisperEngine> m_whisperEngine;
    std::function<std::shared_ptr<LanguageModel>(const QString&)> m_languageModelFactoryForTesting;
};

} // namespace ostrevane
