/*
 * Implements AppState, the program's observable state. The constructor fills in default services,
 * loads the settings through readBool, readText and readRawText, and starts a coroutine that reads
 * each API key from the key store. Each setter stores its value and emits its NOTIFY signal on
 * every call, along with the signals of derived values (canStart, canAsk, meetingBriefChanged)
 * that read that field; settings setters also write the value to QSettings at once. Coroutines and
 * queued callbacks that may end after the state is destroyed hold a QPointer and the shared
 * services they use, and touch no member once that pointer is null. The on-device engine is made
 * once and loaded in a detached task, whose status reports are queued back to the application
 * object's thread.
 */
#include "app/core/AppState.h"

#include "engine/MeetingPipeline.h"
#include "engine/PulseCaptures.h"
#include "records/SessionStore.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QMetaType>

OSTREVANE_LOGGING_CATEGORY(lcAppState, "AppState")

namespace ostrevane {

namespace {

// Backs AppState::current(). The constructor assigns it, and a QPointer turns null when the state
// is destroyed, so current() never returns a dangling pointer.
QPointer<AppState>& currentState()
{
    static QPointer<AppState> state;
    return state;
}

// A setting stored as a Boolean: any stored value is read as a Boolean; none gives the default.
bool readBool(const QSettings& settings, const char* key, bool fallback)
{
    const QString name = QLatin1String(key);
    // The contains() check keeps a missing key apart from a stored false; a stored text is
    // converted by QVariant::toBool.
    return settings.contains(name) ? settings.value(name).toBool() : fallback;
}

// A setting stored as text: a stored empty text stays empty; a missing value, or one that is not text
// (a list, bytes), gives the default.
QString readText(const QSettings& settings, const char* key, const QString& fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    // Booleans and numbers are turned into their text form, so a stored 3 reads as "3" and true as
    // "true", rather than falling back.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return fallback;
    }
}

// Unlike readText, this converts nothing: only a stored text counts, so a number or list reads as
// nothing and the caller uses its own default.
std::optional<QString> readRawText(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Gives an empty string when the field trims to nothing, so meetingBrief can drop it. For example,
// label Topic with a field whose trimmed text is Budget gives "Topic: Budget".
QString briefPart(const char* label, const QString& field)
{
    const QString value = text::trimmed(field);
    if (value.isEmpty())
        return {};
    return QLatin1String(label) + QStringLiteral(": ") + value;
}

QCoro::Task<> loadInBackground(std::shared_ptr<LocalWhisperEngine> engine,
                               std::shared_ptr<SpeechRecognizerFactory> factory)
{
    // Holds the engine and its factory, never the state, so the load may end after the state is gone.
    qCInfo(lcAppState) << "detached task started, calling engine.load()";
    co_await engine->load();
    qCInfo(lcAppState) << "engine.load() returned";
    // The factory's copy lives in the coroutine frame, so the factory stays alive until the load
    // ends; the engine was made with a reference to it.
    Q_UNUSED(factory);
}

} // namespace

// Members are initialized in declaration order, and m_clock is declared before m_live and both
// timers, so *m_clock is already set when they use it.
AppState::AppState(AppStateServices services, QObject* parent)
    : QObject(parent),
      m_settings(services.settings ? std::move(services.settings) : userSettings()),
      m_keyStore(std::move(services.keyStore)),
      m_recognizerFactory(std::move(services.recognizerFactory)),
      m_readAttachment(std::move(services.readAttachment)),
      m_resourceFolder(std::move(services.resourceFolder)),
      m_clock(services.clock ? services.clock : &Clock::system()),
      m_live(new LiveActivity(*m_clock, this)),
      m_toastTimer(*m_clock),
      m_elapsedTimer(*m_clock)
{
    // Checked only in debug builds; a release build with either one null fails later, when the key
    // store or the recognizer factory is used.
    Q_ASSERT(m_keyStore && m_recognizerFactory);
    m_captures = services.captures ? std::move(services.captures) : std::make_shared<PulseCaptureFactory>();
    m_endpoints = services.endpoints ? std::move(*services.endpoints) : ServiceEndpoints::fromConfiguration();
    m_sessionStore = services.sessionStore ? services.sessionStore : &SessionStore::shared();
    m_desktop = services.desktop ? services.desktop : &DesktopServices::system();
    m_pinnedWindows = std::move(services.pinnedWindows);
    if (!m_readAttachment)
        m_readAttachment = [](QString path) { return AttachmentLoader::load(std::move(path)); };
    loadSettings();
    // Every key gets an entry before any read starts, so applyReadKey, apiKeyState and
    // changedApiKeys can index m_keyStates with at() or [] without a missing entry.
    for (ApiKey key : kAllApiKeys)
        m_keyStates[key] = ApiKeyState{};
    // applyReadKey decrements this once per key, so apiKeysRead() turns true only after every read
    // has ended, whether it found, missed or failed.
    m_pendingKeyReads = static_cast<int>(kAllApiKeys.size());
    // Set before readApiKeys starts, so code reached from the key reads can already find this
    // state through current().
    currentState() = this;
    readApiKeys(); // runs on; the keys arrive on later passes of the loop
}

AppState::~AppState() = default;

AppState* AppState::current()
{
    return currentState().data();
}

std::unique_ptr<QSettings> AppState::userSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("dunmorra"), QStringLiteral("Ostrevane"));
}

void AppState::loadSettings()
{
    // A stored value that is missing or of the wrong type falls back to its default; nothing here
    // writes back to the settings.
    const QSettings& s = *m_settings;
    m_stealthMode = readBool(s, "stealthMode", false);
    m_onboardingCompleted = readBool(s, "onboardingCompleted", false);
    m_debugMenuVisible = readBool(s, "debugMenuVisible", false);
    m_suggestionModelID = readText(s, "suggestionModelID", QLatin1String(kDefaultSuggestionModelID));
    m_translationModelID = readText(s, "translationModelID", QLatin1String(kDefaultTranslationModelID));
    m_summaryModelID = readText(s, "summaryModelID", QLatin1String(kDefaultSummaryModelID));
    m_summaryLanguage = readText(s, "summaryLanguage", QLatin1String(kDefaultSummaryLanguage));
    m_meetingLanguage = readText(s, "meetingLanguage", QLatin1String(kDefaultMeetingLanguage));
    m_translationEnabled = readBool(s, "translationEnabled", false);
    m_translationLanguage = readText(s, "translationLanguage", QLatin1String(kDefaultTranslationLanguage));
    const std::optional<QString> pace = readRawText(s, "suggestionPace");
    // A missing or unrecognized pace text gives Balanced.
    m_suggestionPace = pace ? suggestionPaceFromRaw(*pace).value_or(SuggestionPace::Balanced) : SuggestionPace::Balanced;
    const std::optional<QString> mode = readRawText(s, "transcriptionMode");
    // Only a text exactly equal to Whisper's raw value selects Whisper; anything else, missing
    // included, gives Deepgram. Loading the model is left to loadModel.
    m_transcriptionMode = mode && *mode == rawValue(TranscriptionMode::Whisper) ? TranscriptionMode::Whisper
                                                                                : TranscriptionMode::Deepgram;
    m_meetingTopic = readText(s, "meetingTopic", {});
    m_meetingParticipants = readText(s, "meetingParticipants", {});
    m_meetingContext = readText(s, "meetingContext", {});
    m_meetingAttachmentName = readText(s, "meetingAttachmentName", {});
    m_meetingAttachmentText = readText(s, "meetingAttachmentText", {});
}

void AppState::persist(const char* key, const QVariant& value)
{
    m_settings->setValue(QLatin1String(key), value);
}

// --- Session state ---

void AppState::setIsRunning(bool value)
{
    // Session setters do not compare with the old value: each call emits. canStart and canAsk both
    // read m_isRunning, so their signals go out too.
    m_isRunning = value;
    emit isRunningChanged();
    emit canStartChanged();
    emit canAskChanged();
}

void AppState::setStatus(const QString& value)
{
    m_status = value;
    emit statusChanged();
}

void AppState::setTranscript(const QList<Utterance>& value)
{
    m_transcript = value;
    emit transcriptChanged();
    // canAsk turns on when a stopped session leaves a non-empty transcript.
    emit canAskChanged();
}

void AppState::setSuggestions(const QList<Suggestion>& value)
{
    m_suggestions = value;
    emit suggestionsChanged();
}

void AppState::setTranslations(const QList<TranslatedUtterance>& value)
{
    m_translations = value;
    emit translationsChanged();
}

void AppState::setLastError(const std::optional<QString>& value)
{
    m_lastError = value;
    emit lastErrorChanged();
}

void AppState::setMicActive(bool value)
{
    m_micActive = value;
    emit micActiveChanged();
}

void AppState::setMicPending(bool value)
{
    m_micPending = value;
    emit micPendingChanged();
}

void AppState::setSystemAudioActive(bool value)
{
    m_systemAudioActive = value;
    emit systemAudioActiveChanged();
}

void AppState::setIsFinalizing(bool value)
{
    m_isFinalizing = value;
    emit isFinalizingChanged();
    // canStart is false while a session finalizes.
    emit canStartChanged();
}

void AppState::setHudToast(const std::optional<QString>& value)
{
    m_hudToast = value;
    emit hudToastChanged();
}

void AppState::setIsAsking(bool value)
{
    m_isAsking = value;
    emit isAskingChanged();
}

void AppState::setAskFocusTick(int value)
{
    m_askFocusTick = value;
    emit askFocusTickChanged();
}

void AppState::setSessionElapsedLabel(const QString& value)
{
    m_sessionElapsedLabel = value;
    emit sessionElapsedLabelChanged();
}

void AppState::setHudVisible(bool value)
{
    m_hudVisible = value;
    emit hudVisibleChanged();
}

void AppState::setTranslationHUDVisible(bool value)
{
    m_translationHUDVisible = value;
    emit translationHUDVisibleChanged();
}

void AppState::setLastSavedSession(const std::optional<QString>& value)
{
    m_lastSavedSession = value;
    emit lastSavedSessionChanged();
}

void AppState::setLastSavedPDF(const std::optional<QString>& value)
{
    m_lastSavedPDF = value;
    emit lastSavedPDFChanged();
}

void AppState::setLastSummary(const std::optional<SessionSummary>& value)
{
    m_lastSummary = value;
    emit lastSummaryChanged();
}

void AppState::setModelStatus(const ModelStatus& value)
{
    m_modelStatus = value;
    emit modelStatusChanged();
    // In Whisper mode canStart depends on whether the model is ready, so each status report may
    // flip it.
    emit canStartChanged();
}

void AppState::setIsGeneratingSummary(bool value)
{
    m_isGeneratingSummary = value;
    emit isGeneratingSummaryChanged();
}

void AppState::setRewordingIDs(const QSet<QUuid>& value)
{
    m_rewordingIDs = value;
    emit rewordingIDsChanged();
}

void AppState::setPinnedSuggestions(const QHash<QUuid, Suggestion>& value)
{
    m_pinnedSuggestions = value;
    emit pinnedSuggestionsChanged();
}

// --- Settings: each assignment is written at once, also when the value did not change ---

void AppState::setStealthMode(bool value)
{
    m_stealthMode = value;
    persist("stealthMode", value);
    emit stealthModeChanged();
}

void AppState::setOnboardingCompleted(bool value)
{
    m_onboardingCompleted = value;
    persist("onboardingCompleted", value);
    emit onboardingCompletedChanged();
}

void AppState::setDebugMenuVisible(bool value)
{
    m_debugMenuVisible = value;
    persist("debugMenuVisible", value);
    emit debugMenuVisibleChanged();
}

void AppState::setSuggestionModelID(const QString& value)
{
    m_suggestionModelID = value;
    persist("suggestionModelID", value);
    emit suggestionModelIDChanged();
}

void AppState::setTranslationModelID(const QString& value)
{
    m_translationModelID = value;
    persist("translationModelID", value);
    emit translationModelIDChanged();
}

void AppState::setSummaryModelID(const QString& value)
{
    m_summaryModelID = value;
    persist("summaryModelID", value);
    emit summaryModelIDChanged();
}

void AppState::setSummaryLanguage(const QString& value)
{
    m_summaryLanguage = value;
    persist("summaryLanguage", value);
    emit summaryLanguageChanged();
}

void AppState::setMeetingLanguage(const QString& value)
{
    m_meetingLanguage = value;
    persist("meetingLanguage", value);
    emit meetingLanguageChanged();
}

void AppState::setTranslationEnabled(bool value)
{
    m_translationEnabled = value;
    persist("translationEnabled", value);
    emit translationEnabledChanged();
}

void AppState::setTranslationLanguage(const QString& value)
{
    m_translationLanguage = value;
    persist("translationLanguage", value);
    emit translationLanguageChanged();
}

void AppState::setSuggestionPace(SuggestionPace value)
{
    m_suggestionPace = value;
    persist("suggestionPace", rawValue(value));
    emit suggestionPaceChanged();
}

void AppState::setTranscriptionMode(TranscriptionMode value)
{
    m_transcriptionMode = value;
    // Persisted before the engine is queued. Choosing Deepgram leaves an engine already made in
    // place.
    persist("transcriptionMode", rawValue(value));
    if (value == TranscriptionMode::Whisper) {
        // Later, so a view's assignment returns at once; bound to this state so it never outlives it.
        QMetaObject::invokeMethod(this, [this] { ensureWhisperEngine(); }, Qt::QueuedConnection);
    }
    emit transcriptionModeChanged();
    // canStart reads the mode: leaving Whisper can make it true without a ready model.
    emit canStartChanged();
}

void AppState::setMeetingTopic(const QString& value)
{
    m_meetingTopic = value;
    persist("meetingTopic", value);
    emit meetingTopicChanged();
    // Each of the five brief fields also emits meetingBriefChanged, because meetingBrief reads
    // them all.
    emit meetingBriefChanged();
}

void AppState::setMeetingParticipants(const QString& value)
{
    m_meetingParticipants = value;
    persist("meetingParticipants", value);
    emit meetingParticipantsChanged();
    emit meetingBriefChanged();
}

void AppState::setMeetingContext(const QString& value)
{
    m_meetingContext = value;
    persist("meetingContext", value);
    emit meetingContextChanged();
    emit meetingBriefChanged();
}

void AppState::setMeetingAttachmentName(const QString& value)
{
    m_meetingAttachmentName = value;
    persist("meetingAttachmentName", value);
    emit meetingAttachmentNameChanged();
    emit meetingBriefChanged();
}

void AppState::setMeetingAttachmentText(const QString& value)
{
    m_meetingAttachmentText = value;
    persist("meetingAttachmentText", value);
    emit meetingAttachmentTextChanged();
    emit meetingBriefChanged();
}

// --- Meeting brief ---

std::optional<QString> AppState::attachedDocumentBlock() const
{
    const QString body = text::trimmed(m_meetingAttachmentText);
    if (body.isEmpty())
        return std::nullopt;
    QString name = text::trimmed(m_meetingAttachmentName);
    if (name.isEmpty())
        name = QStringLiteral("(unnamed file)");
    // For example, name notes.txt and body Hi give "Attached document — notes.txt:", then <<<DOC,
    // Hi and DOC>>> on their own lines.
    return QStringLiteral("Attached document \u2014 ") + name + QStringLiteral(":\n<<<DOC\n") + body +
           QStringLiteral("\nDOC>>>");
}

std::optional<QString> AppState::meetingBrief() const
{
    QStringList parts;
    // Fixed order: topic, participants, context, then the document. Only the topic set to Budget
    // gives just "Topic: Budget"; adding the context Q3 gives those two parts with an empty line
    // between.
    for (const QString& part : {briefPart("Topic", m_meetingTopic), briefPart("Participants", m_meetingParticipants),
                                briefPart("Context", m_meetingContext)}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    if (std::optional<QString> document = attachedDocumentBlock())
        parts.append(*document);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

void AppState::clearMeetingContext()
{
    // Five separate assignments: listeners get five meetingBriefChanged signals and may see a
    // partly cleared brief in between.
    setMeetingTopic({});
    setMeetingParticipants({});
    setMeetingContext({});
    setMeetingAttachmentName({});
    setMeetingAttachmentText({});
}

QCoro::Task<Result<void>> AppState::importAttachment(QString path)
{
    QPointer<AppState> self(this);
    AttachmentReader reader = m_readAttachment; // the state may be gone when the read ends
    Result<AttachmentContent> read = co_await reader(std::move(path));
    // The error is returned even when the state is already gone; only a successful read needs the
    // state.
    if (!read)
        co_return read.error();
    // The state was destroyed during the read: success is reported, but nothing is attached.
    if (!self)
        co_return Result<void>();
    // Name before text: a listener connected directly to the name's signal still sees the old
    // text.
    setMeetingAttachmentName(read->fileName);
    setMeetingAttachmentText(read->text);
    co_return Result<void>();
}

// --- API keys ---

QString& AppState::keyField(ApiKey key)
{
    // Returns a reference to the member, so callers can assign through it. Deepgram, and any value
    // outside the three cases, reaches the last return.
    switch (key) {
    case ApiKey::Anthropic:
        return m_anthropicKey;
    case ApiKey::OpenRouter:
        return m_openRouterKey;
    case ApiKey::Deepgram:
        break;
    }
    return m_deepgramKey;
}

const QString& AppState::apiKey(ApiKey key) const
{
    // keyField does not modify the state, so casting away const only reuses the lookup.
    return const_cast<AppState*>(this)->keyField(key);
}

void AppState::emitKeyChanged(ApiKey key)
{
    switch (key) {
    case ApiKey::Anthropic:
        emit anthropicKeyChanged();
        break;
    case ApiKey::OpenRouter:
        emit openRouterKeyChanged();
        break;
    case ApiKey::Deepgram:
        emit deepgramKeyChanged();
        break;
    }
}

void AppState::setApiKey(ApiKey key, const QString& value)
{
    keyField(key) = value;
    // Set even when the value is unchanged. The flag makes a read still under way keep this value
    // and lists the key in changedApiKeys.
    m_keyStates[key].changed = true;
    emitKeyChanged(key);
    emit apiKeyStateChanged(key);
}

void AppState::setAnthropicKey(const QString& value)
{
    setApiKey(ApiKey::Anthropic, value);
}

void AppState::setOpenRouterKey(const QString& value)
{
    setApiKey(ApiKey::OpenRouter, value);
}

void AppState::setDeepgramKey(const QString& value)
{
    setApiKey(ApiKey::Deepgram, value);
}

const ApiKeyState& AppState::apiKeyState(ApiKey key) const
{
    // at() throws std::out_of_range for a key with no entry; the constructor adds one for each key
    // in kAllApiKeys.
    return m_keyStates.at(key);
}

QList<ApiKey> AppState::changedApiKeys() const
{
    QList<ApiKey> keys;
    for (ApiKey key : kAllApiKeys) {
        if (m_keyStates.at(key).changed)
            keys.append(key);
    }
    return keys;
}

void AppState::markApiKeySaved(ApiKey key)
{
    // Only the flag is cleared; the value in memory stays as it is.
    m_keyStates[key].changed = false;
    emit apiKeyStateChanged(key);
}

QCoro::Task<> AppState::readApiKeys()
{
    QPointer<AppState> self(this);
    std::shared_ptr<KeyStore> store = m_keyStore; // lives on with the read if the state is gone
    // One read at a time, in kAllApiKeys order; a slow read delays the ones after it.
    for (ApiKey key : kAllApiKeys) {
        const KeyStore::ReadResult result = co_await store->read(accountName(key));
        // The state was destroyed while the read was pending: nothing is applied and
        // apiKeysReadFinished is never emitted.
        if (!self)
            co_return;
        applyReadKey(key, result);
    }
    // Emitted after every key has been applied, including failed reads, whose errors are left in
    // each key's ApiKeyState.
    emit apiKeysReadFinished();
}

void AppState::applyReadKey(ApiKey key, const KeyStore::ReadResult& result)
{
    ApiKeyState& state = m_keyStates[key];
    // Counted first, so a failed read still counts as ended.
    --m_pendingKeyReads;
    // On failure the key held in memory is left unchanged; only the read state and its error are
    // recorded.
    if (!result) {
        state.read = ApiKeyState::Read::Failed;
        state.readError = result.error().description;
        qCWarning(lcAppState).noquote() << "could not read the" << accountName(key)
                                        << "key:" << result.error().description;
        emit apiKeyStateChanged(key);
        return;
    }
    // The read state is recorded even for a key the user changed, so it tells what the store held.
    state.read = result->has_value() ? ApiKeyState::Read::Found : ApiKeyState::Read::Absent;
    // A key the user typed while the read was under way is newer than the stored one.
    if (!state.changed) {
        // An absent key sets the field to an empty string, replacing any earlier value.
        keyField(key) = result->value_or(QString());
        emitKeyChanged(key);
    }
    emit apiKeyStateChanged(key);
}

// --- Derived ---

bool AppState::canStart() const
{
    if (m_isRunning || m_isFinalizing)
        return false;
    // For example, idle in Whisper mode with the model not ready gives false; idle with Deepgram
    // gives true whatever the model status.
    return m_transcriptionMode != TranscriptionMode::Whisper || m_modelStatus.isReady();
}

// --- On-device model ---

void AppState::loadModel()
{
    qCInfo(lcAppState).noquote() << QStringLiteral("loadModel() called (mode=%1)").arg(rawValue(m_transcriptionMode));
    if (m_transcriptionMode != TranscriptionMode::Whisper) {
        qCInfo(lcAppState) << "transcription mode is cloud, skipping Whisper load";
        return;
    }
    ensureWhisperEngine();
}

void AppState::ensureWhisperEngine()
{
    // The engine is kept for the life of the process, so a second call, even during the load,
    // starts no new load.
    if (m_whisperEngine) {
        qCInfo(lcAppState) << "whisperEngine already exists, skipping";
        return;
    }
    QPointer<AppState> self(this);
    m_whisperEngine = std::make_shared<LocalWhisperEngine>(
        *m_recognizerFactory, m_resourceFolder, [self](const ModelStatus& status) { handleModelStatus(self, status); });
    qCInfo(lcAppState) << "dispatching engine.load() in detached task";
    // The returned task is dropped; the coroutine frame's copies of the engine and factory keep
    // them alive until the load ends.
    loadInBackground(m_whisperEngine, m_recognizerFactory);
}

void AppState::handleModelStatus(const QPointer<AppState>& state, const ModelStatus& status)
{
    // Reports may come from anywhere; they are applied on the GUI loop in the order they were made.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, status] {
            // A state destroyed between queuing and delivery drops the report.
            if (state)
                state->setModelStatus(status);
        },
        Qt::QueuedConnection);
}

} // namespace ostrevane
