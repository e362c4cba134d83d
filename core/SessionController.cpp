/*
 * Runs one meeting session at a time for the UI. A start reads the settings, keys and on-device
 * model into a snapshot, asks the factory for a pipeline, and starts it detached; the pipeline's
 * callbacks then feed the transcript, cue and translation models and this controller's own
 * properties. Whether a start is allowed is kept as a StartHold, recomputed whenever settings,
 * keys, the model or the running and finalizing flags change, and its reason is what a refused
 * start reports. A stop hands the pipeline to the SessionFinisher, whose signals set the saved
 * paths, summary and errors, then end the finalizing state that blocks both a new start and a
 * clear.
 */
#include "core/SessionController.h"

#include "core/ApiKeyUse.h"
#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionFinisher.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/MeetingPipeline.h"
#include "engine/SessionFactory.h"
#include "engine/llm/LLMClient.h"
#include "engine/transcription/LocalWhisperEngine.h"
#include "platform/Text.h"
#include "records/SessionStore.h"
#include "platform/DetachedTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QThread>

namespace ostrevane {

namespace {

// Shown when the finisher reports DebriefFailed.
const QString kDebriefFailedText = QStringLiteral(
    "Couldn't generate the debrief (the summary model didn't return a usable answer). Your transcript is saved — "
    "see History.");

// The session folder as the user would type it, home abbreviated.
QString sessionsFolderForUser(const SessionStore& store)
{
    // With no directory from the store, a fixed phrase stands in. Otherwise the path is
    // abbreviated only if it lies strictly below home: with home "/home/ana",
    // "/home/ana/data/sessions" becomes "~/data/sessions", while "/home/anabel/x" is left whole
    // because of the trailing '/' in the prefix test.
    const std::optional<QString> folder = store.sessionsDirectory();
    if (!folder)
        return QStringLiteral("your data folder (Ostrevane/sessions)");
    const QString home = QDir::homePath();
    const QString path = QDir::cleanPath(*folder);
    if (!home.isEmpty() && home != QStringLiteral("/") && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// Under an hour gives zero-padded mm:ss, e.g. 75 → "01:15". From 3600 on, hours are unpadded, e.g.
// 3725 → 3725/3600 = 1, (3725%3600)/60 = 2, 3725%60 = 5 → "1:02:05".
QString formatElapsedLabel(qint64 seconds)
{
    if (seconds < 3600)
        return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// Runs `apply` on the controller at once, if it still exists: what an engine delivers while the session
// stops is in place before the stop goes on. Every callback of a session comes on the GUI thread.
void onController(const QPointer<SessionController>& controller, const std::function<void(SessionController&)>& apply)
{
    // A destroyed controller turns the delivery into a no-op, so callbacks outliving the
    // controller are harmless. The assert checks the GUI-thread rule in debug builds only.
    if (!controller)
        return;
    Q_ASSERT(QThread::currentThread() == controller->thread());
    apply(*controller);
}

} // namespace

// Every error this controller shows carries its own domain, whatever domain the original error
// came from.
Error SessionController::sessionError(ErrorCode code, QString description)
{
    return Error{QLatin1String(kErrorDomain), code, std::move(description)};
}

// The finisher is built from the same inputs and parented to this controller, so it is destroyed
// with it. Both timers run on the injected clock.
SessionController::SessionController(SessionControllerInputs inputs, QObject* parent)
    : QObject(parent),
      m_in(std::move(inputs)),
      m_clock(m_in.clock),
      m_finisher(new SessionFinisher({.settings = m_in.settings,
                                      .keys = m_in.keys,
                                      .brief = m_in.brief,
                                      .transcript = m_in.transcript,
                                      .suggestions = m_in.suggestions,
                                      .translations = m_in.translations,
                                      .factory = m_in.factory,
                                      .store = m_in.store,
                                      .clock = m_in.clock,
                                      .renderReport = m_in.renderReport},
                                     this)),
      m_elapsedTimer(m_in.clock),
      m_agesTimer(m_in.clock)
{
    // What holds the start follows the engine, the models (which keys are used), the keys and the model.
    const AppSettings* settings = &m_in.settings;
    // Each of these settings feeds currentHold: the mode picks between the on-device check and the
    // key checks, and the model IDs pick which keys a session needs.
    for (auto signal : {&AppSettings::transcriptionModeChanged, &AppSettings::suggestionModelIDChanged,
                        &AppSettings::translationModelIDChanged, &AppSettings::translationEnabledChanged,
                        &AppSettings::summaryModelIDChanged})
        connect(settings, signal, this, &SessionController::updateHold);
    connect(&m_in.onDevice, &OnDeviceModel::modelStatusChanged, this, &SessionController::updateHold);
    connect(&m_in.keys, &ApiKeys::apiKeysReadFinished, this, &SessionController::updateHold);
    connect(&m_in.keys, &ApiKeys::apiKeyStateChanged, this, &SessionController::updateHold);
    connect(&m_in.keys, &ApiKeys::deepgramKeyChanged, this, &SessionController::updateHold);
    // Set here so the first updateHold compares against a real hold, not a default.
    m_startHold = currentHold();

    // What the finisher reaches is published here, in the order it happens.
    connect(m_finisher, &SessionFinisher::statusChanged, this, &SessionController::setStatus);
    connect(m_finisher, &SessionFinisher::sessionSaved, this,
            [this](const QString& path) { setLastSavedSession(path); });
    connect(m_finisher, &SessionFinisher::isGeneratingSummaryChanged, this, &SessionController::setIsGeneratingSummary);
    connect(m_finisher, &SessionFinisher::summaryEnded, this, &SessionController::setLastSummary);
    connect(m_finisher, &SessionFinisher::reportEnded, this, &SessionController::setLastSavedPDF);
    // Maps each finisher failure to one user message. For save failures, a folder problem reported
    // by the store replaces the generic free-space hint.
    connect(m_finisher, &SessionFinisher::failed, this, [this](SessionFinisher::Failure failure) {
        const QString folder = sessionsFolderForUser(m_in.store);
        switch (failure) {
        case SessionFinisher::Failure::DebriefFailed:
            reportError(DebriefFailed, kDebriefFailedText);
            break;
        case SessionFinisher::Failure::SaveFailed:
        case SessionFinisher::Failure::SaveAndReportFailed: {
            const bool withReport = failure == SessionFinisher::Failure::SaveAndReportFailed;
            const QString what = withReport ? QStringLiteral("the session or its PDF report")
                                            : QStringLiteral("the session");
            // Free space and permissions are beside the point when the folder is someone else's.
            if (const std::optional<QString> problem = m_in.store.folderProblem())
                reportError(SaveFailed, QStringLiteral("Couldn't save %1 to disk: %2, so nothing is saved there.")
                                            .arg(what, *problem));
            else
                reportError(SaveFailed, QStringLiteral("Couldn't save %1 to disk. Check free space and permissions "
                                                       "for %2.")
                                            .arg(what, folder));
            break;
        }
        case SessionFinisher::Failure::DebriefNotSaved:
            reportError(SaveFailed, QStringLiteral("Couldn't save the debrief to disk: the session file written at the "
                                                   "stop holds the transcript without it. Check free space and "
                                                   "permissions for %1.")
                                        .arg(folder));
            break;
        case SessionFinisher::Failure::DebriefAndReportNotSaved:
            reportError(SaveFailed, QStringLiteral("Couldn't save the debrief or the PDF report to disk: the session "
                                                   "file written at the stop holds the transcript without the "
                                                   "debrief. Check free space and permissions for %1.")
                                        .arg(folder));
            break;
        }
    });
    // Going through setIsFinalizing also re-runs updateHold, which lifts the Finishing hold.
    connect(m_finisher, &SessionFinisher::finished, this, [this] { setIsFinalizing(false); });

    // The ages tick runs while either list has rows, so any insert, removal or reset must
    // re-decide whether it keeps running.
    for (QAbstractItemModel* aged : {static_cast<QAbstractItemModel*>(&m_in.suggestions),
                                     static_cast<QAbstractItemModel*>(&m_in.translations)}) {
        connect(aged, &QAbstractItemModel::rowsInserted, this, &SessionController::updateAgesTick);
        connect(aged, &QAbstractItemModel::rowsRemoved, this, &SessionController::updateAgesTick);
        connect(aged, &QAbstractItemModel::modelReset, this, &SessionController::updateAgesTick);
    }
}

SessionController::~SessionController()
{
    // While every member and the state are still whole: what the pipeline reports as it goes lands here.
    m_elapsedTimer.cancel();
    m_agesTimer.cancel();
    // This runs in the destructor body, before QObject's destructor clears the QPointers that the
    // callbacks hold. Anything delivered while the pipeline is released therefore still finds
    // every member intact.
    m_pipeline.reset();
}

// --- State ---

void SessionController::setIsRunning(bool value)
{
    // Like the other setters, this emits even when the value is unchanged. canStart and the ages
    // tick both depend on m_isRunning, so both are re-derived.
    m_isRunning = value;
    emit isRunningChanged();
    updateHold();
    updateAgesTick();
}

void SessionController::setStatus(const QString& value)
{
    m_status = value;
    emit statusChanged();
}

void SessionController::setMicActive(bool value)
{
    m_micActive = value;
    emit micActiveChanged();
}

void SessionController::setMicPending(bool value)
{
    m_micPending = value;
    emit micPendingChanged();
}

void SessionController::setSystemAudioActive(bool value)
{
    m_systemAudioActive = value;
    emit systemAudioActiveChanged();
}

void SessionController::setIsFinalizing(bool value)
{
    m_isFinalizing = value;
    emit isFinalizingChanged();
    updateHold();
}

void SessionController::setIsGeneratingSummary(bool value)
{
    m_isGeneratingSummary = value;
    emit isGeneratingSummaryChanged();
}

void SessionController::setSessionElapsedLabel(const QString& value)
{
    m_sessionElapsedLabel = value;
    emit sessionElapsedLabelChanged();
}

std::optional<QString> SessionController::lastErrorText() const
{
    if (!m_lastError)
        return std::nullopt;
    return m_lastError->description;
}

// Dropping m_shownTrouble means a later endTrouble can no longer erase the error set here.
void SessionController::setLastError(const std::optional<Error>& value)
{
    m_lastError = value;
    m_shownTrouble.reset();
    emit lastErrorChanged();
}

void SessionController::reportError(ErrorCode code, const QString& description)
{
    setLastError(sessionError(code, description));
}

// The shown error is re-coded SessionFailed, but the engine's original is kept. endTrouble matches
// against that original, not against what is displayed.
void SessionController::reportTrouble(const Error& trouble)
{
    m_lastError = sessionError(SessionFailed, trouble.description);
    m_shownTrouble = trouble;
    emit lastErrorChanged();
}

void SessionController::endTrouble(const Error& ended)
{
    // Only the trouble still on screen is cleared, matched by domain and code, not by description.
    // A trouble that was since replaced by another error, or a different trouble ending, leaves
    // the text alone.
    if (m_shownTrouble && m_shownTrouble->domain == ended.domain && m_shownTrouble->code == ended.code)
        setLastError(std::nullopt);
}

void SessionController::setLastSavedSession(const std::optional<QString>& value)
{
    m_lastSavedSession = value;
    emit lastSavedSessionChanged();
}

void SessionController::setLastSavedPDF(const std::optional<QString>& value)
{
    m_lastSavedPDF = value;
    emit lastSavedPDFChanged();
}

void SessionController::setLastSummary(const std::optional<SessionSummary>& value)
{
    m_lastSummary = value;
    emit lastSummaryChanged();
}

bool SessionController::canStart() const
{
    return !m_isRunning && !m_startHold.holds();
}

// The first matching check wins, so order sets precedence: finishing, keys not yet read, a broken
// stored key, then the transcription checks. An empty StartHold means nothing holds the start.
StartHold SessionController::currentHold() const
{
    using Kind = StartHold::Kind;
    if (m_isFinalizing)
        return {Kind::Finishing, {}};
    // A session started before the keys are in would silently go through the relay.
    if (!m_in.keys.apiKeysRead())
        return {Kind::ReadingKeys, {}};
    if (const std::optional<QString> problem = ApiKeyUse::storedKeyProblem(
            m_in.keys, ApiKeyUse::sessionKeys(m_in.settings), ApiKeyUse::Blocked::Session))
        return {Kind::BrokenKey, *problem};
    // In Whisper mode only the on-device model decides. The nothing-to-transcribe check below is
    // never reached in this mode.
    if (m_in.settings.transcriptionMode() == TranscriptionMode::Whisper) {
        const ModelStatus& model = m_in.onDevice.modelStatus();
        switch (model.state) {
        case ModelStatus::State::Idle:
            return {Kind::ModelNotLoaded, {}};
        case ModelStatus::State::Loading:
            return {Kind::ModelLoading, {}};
        case ModelStatus::State::Failed:
            return {Kind::ModelFailed, model.message};
        case ModelStatus::State::Ready:
            break;
        }
        return {};
    }
    if (const std::optional<QString> nothing =
            ApiKeyUse::nothingToTranscribe(m_in.settings, m_in.keys, m_in.factory->relayConfigured()))
        return {Kind::NothingToTranscribe, *nothing};
    return {};
}

void SessionController::updateHold()
{
    const StartHold hold = currentHold();
    // startHoldChanged fires only on a real change. canStartChanged always fires, because
    // m_isRunning may have changed even when the hold did not.
    if (hold != m_startHold) {
        m_startHold = hold;
        emit startHoldChanged();
    }
    emit canStartChanged();
}

double SessionController::elapsedSeconds() const
{
    // Zero while stopped or before any start. Otherwise the wall-clock difference in seconds:
    // 90500 ms → 90.5, which formatElapsed truncates to 90 → "01:30".
    if (!m_sessionStartedAt || !m_isRunning)
        return 0;
    return static_cast<double>(m_sessionStartedAt->msecsTo(m_clock.wallNow())) / 1000.0;
}

void SessionController::formatElapsed()
{
    setSessionElapsedLabel(formatElapsedLabel(static_cast<qint64>(elapsedSeconds())));
}

void SessionController::updateAgesTick()
{
    // The tick runs while a session runs or either list still has rows to age. Once nothing is
    // shown it is cancelled.
    const bool shown = m_isRunning || m_in.suggestions.rowCount() > 0 || m_in.translations.rowCount() > 0;
    if (!shown) {
        m_agesTimer.cancel();
        return;
    }
    // Keeps a new row or a state change from restarting an already armed timer.
    if (m_agesTimer.isActive())
        return;
    QPointer<SessionController> self(this);
    // Each tick emits agesTick, then decides again whether to keep ticking.
    m_agesTimer.start(std::chrono::seconds(1), [self] {
        if (!self)
            return;
        emit self->agesTick();
        self->updateAgesTick();
    });
}

void SessionController::scheduleElapsedTick()
{
    QPointer<SessionController> self(this);
    // Re-arms itself every second until stopSession or the destructor cancels m_elapsedTimer.
    m_elapsedTimer.start(std::chrono::seconds(1), [self] {
        if (!self)
            return;
        self->formatElapsed();
        self->scheduleElapsedTick();
    });
}

// --- Start ---

auto SessionController::pipelineCallbacks()
{
    // Every callback captures only a QPointer to the controller and goes through onController, so
    // deliveries after destruction are dropped.
    const QPointer<SessionController> self(this);
    MeetingPipeline::Callbacks callbacks;
    callbacks.onStatus = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.setStatus(text); });
    };
    callbacks.onUtterance = [self](const Utterance& utterance) {
        onController(self, [utterance](SessionController& c) {
            c.m_in.transcript.append(utterance);
            // true marks the caption final; interim text from the engine is shown with false.
            c.m_in.live.setCaption(utterance.speaker, utterance.text, true);
        });
    };
    callbacks.onSuggestion = [self](const Suggestion& suggestion) {
        onController(self, [suggestion](SessionController& c) { c.m_in.suggestions.prepend(suggestion); });
    };
    callbacks.onError = [self](const Error& error) {
        onController(self, [error](SessionController& c) {
            // Said once at the start: a model request that fails for want of a relay is not news.
            const bool noRelay =
                error.domain == QLatin1String(LLMClient::kErrorDomain) && error.code == LLMClient::NoRelay;
            // NoRelay failures are dropped only when this session already reported unreachable
            // models at its start. All other errors still show.
            if (c.m_modelsUnreachableSaid && noRelay)
                return;
            c.reportTrouble(error);
        });
    };
    callbacks.onErrorEnded = [self](const Error& error) {
        onController(self, [error](SessionController& c) { c.endTrouble(error); });
    };
    callbacks.onTranslation = [self](const TranslatedUtterance& translation) {
        onController(self, [translation](SessionController& c) { c.m_in.translations.append(translation); });
    };
    // Capture state is dropped once the session has stopped, so its cleared flags stay cleared.
    callbacks.onCaptureState = [self](const CaptureState& capture) {
        onController(self, [capture](SessionController& c) {
            // After a stop, isRunning is false before capture ends, so late capture reports cannot
            // relight the indicators that stopSession cleared.
            if (!c.isRunning())
                return;
            c.setMicActive(capture.micActive);
            // The mic stays pending until capture reports it resolved.
            c.setMicPending(!capture.micResolved);
            c.setSystemAudioActive(capture.systemActive);
        });
    };
    return callbacks;
}

void SessionController::startSession()
{
    // Finishing is excluded here, so the switch below handles only the hold kinds that can remain.
    if (m_isRunning || m_isFinalizing)
        return;
    // What holds the start is what a refused start says. The on-device model is checked where the engine is
    // built, after the models, with its own words.
    switch (m_startHold.kind) {
    case StartHold::Kind::ReadingKeys:
    case StartHold::Kind::BrokenKey:
    case StartHold::Kind::NothingToTranscribe:
        // The model hold kinds fall through to the factory.
        reportError(StartRefused, m_startHold.reason());
        return;
    default:
        break;
    }

    // Lifetimes and delivery, here and in every task of the application state: a coroutine owns (shared_ptr)
    // what it uses after a co_await, or resumes through a QPointer-guarded context and checks it first;
    // results reach the state through the object that owns them (callbacks carry a QPointer to this
    // controller, never a global); waits that can outlive their owner are QCoro primitives on a signal of an
    // object the waiter holds (qCoro(object, &Signal)), never raw parked coroutine handles.
    const AppSettings& settings = m_in.settings;
    const OnDeviceModel& onDevice = m_in.onDevice;
    // The session is built from these values as read now. A settings change during the session
    // does not reach this pipeline.
    SessionSnapshot snapshot;
    snapshot.suggestionModelID = settings.suggestionModelID();
    snapshot.translationModelID = settings.translationModelID();
    snapshot.translationEnabled = settings.translationEnabled();
    snapshot.translationLanguage = settings.translationLanguage();
    snapshot.meetingLanguage = settings.meetingLanguage();
    snapshot.pace = settings.suggestionPace();
    snapshot.brief = m_in.brief.meetingBrief();
    snapshot.mode = settings.transcriptionMode();
    snapshot.keys = m_in.keys.snapshot();
    snapshot.whisper = onDevice.sharedWhisperEngine();
    snapshot.whisperReady = onDevice.modelStatus().isReady();

    const QPointer<SessionController> self(this);
    EngineCallbacks engineCallbacks;
    engineCallbacks.onInterim = [self](Speaker speaker, const QString& text) {
        // Shown as the service sent it, so without its control characters.
        onController(self, [speaker, shown = text::withoutControlCharacters(text, true)](SessionController& c) {
            c.m_in.live.setCaption(speaker, shown, false);
        });
    };
    engineCallbacks.onError = [self](const Error& error) {
        onController(self, [error](SessionController& c) { c.reportTrouble(error); });
    };
    engineCallbacks.onErrorEnded = [self](const Error& error) {
        onController(self, [error](SessionController& c) { c.endTrouble(error); });
    };
    Result<std::shared_ptr<MeetingPipeline>> made =
        m_in.factory->makePipeline(snapshot, pipelineCallbacks(), std::move(engineCallbacks));
    // Nothing has changed yet on failure: earlier results stay on screen and no timer has started.
    if (!made) {
        reportError(StartRefused, made.error().description);
        return;
    }
    std::shared_ptr<MeetingPipeline> pipeline = std::move(*made);

    // Keys the user changed are saved now; a failure is shown but does not stop the session.
    startDetached([controller = self, keys = QPointer<ApiKeys>(&m_in.keys)]() -> QCoro::Task<> {
        // keys is checked before the await, and the controller only after it, since either may be
        // gone by the time the save ends.
        if (!keys)
            co_return;
        const Result<void> saved = co_await keys->saveAPIKeys();
        if (controller && !saved)
            controller->reportError(KeysNotSaved, QStringLiteral("Couldn't save your API keys: ") +
                                                      saved.error().description);
    });

    // Previous results are cleared before the unreachable-models message is reported. In the
    // reverse order, setLastError(std::nullopt) would wipe that message.
    setLastError(std::nullopt);
    setLastSavedSession(std::nullopt);
    setLastSavedPDF(std::nullopt);
    setLastSummary(std::nullopt);
    emptyLastSession();
    // A session whose cues, translation or debrief cannot reach their model still transcribes; it says so
    // once, here, rather than at every request that fails.
    const std::optional<QString> unreachable =
        ApiKeyUse::unreachableModels(m_in.settings, m_in.keys, m_in.factory->relayConfigured());
    // Read by the pipeline's onError to drop repeated NoRelay failures.
    m_modelsUnreachableSaid = unreachable.has_value();
    if (unreachable)
        reportError(ModelsUnreachable, *unreachable);
    m_in.live.reset();
    m_in.live.followLevels(pipeline->levels());
    setMicActive(false);
    // Starts pending, not active; onCaptureState settles it once capture reports.
    setMicPending(true);
    setSystemAudioActive(false);

    m_sessionStartedAt = m_clock.wallNow();
    setSessionElapsedLabel(QStringLiteral("00:00"));
    scheduleElapsedTick();
    setStatus(QStringLiteral("Starting…"));

    // The report names the engine and the model this session really ran on, whatever is chosen later.
    m_sessionEngine = SessionFinalization::Engine{
        snapshot.mode, snapshot.mode == TranscriptionMode::Whisper && snapshot.whisper
                           ? snapshot.whisper->loadedModelName()
                           : QString()};
    // The controller keeps one reference for stopSession. The detached start task gets the other,
    // which was moved into it.
    m_pipeline = pipeline;
    setIsRunning(true);

    startDetached(&MeetingPipeline::start, std::move(pipeline));
}

// --- Stop and finish ---

void SessionController::stopSession()
{
    if (!m_isRunning)
        return;
    // The controller gives up its reference, so the finisher receives the pipeline this controller
    // held and a second stop finds nothing.
    std::shared_ptr<MeetingPipeline> pipeline = std::move(m_pipeline);
    m_pipeline.reset();
    // Both times are taken before any state changes, so the finisher gets the exact span of the
    // session.
    const std::optional<QDateTime> startedAt = m_sessionStartedAt;
    const QDateTime stoppedAt = m_clock.wallNow();

    // isRunning goes false first so capture callbacks arriving during the stop are dropped.
    // Finalizing then holds any new start until the finisher signals finished.
    setIsRunning(false);
    setIsFinalizing(true);
    setMicActive(false);
    setMicPending(false);
    setSystemAudioActive(false);
    m_in.live.reset();
    m_elapsedTimer.cancel();
    setStatus(QStringLiteral("Stopping…"));

    // Handed over last, after the UI already shows the stop. The engine recorded at start goes
    // with it, not the current setting.
    m_finisher->finish(std::move(pipeline), startedAt, stoppedAt, m_sessionEngine);
}

void SessionController::toggleSession()
{
    // Uses the steady clock, so wall-clock changes do not affect the guard. A toggle within
    // kToggleGuard of the last effective toggle is ignored.
    const SteadyTime now = m_clock.steadyNow();
    if (m_lastToggle && now - *m_lastToggle < kToggleGuard)
        return;
    const bool wasRunning = m_isRunning;
    if (wasRunning)
        stopSession();
    else
        startSession();
    // A start that was refused arms nothing: the user may well try again at once.
    if (m_isRunning != wasRunning)
        m_lastToggle = now;
}

QCoro::Task<bool> SessionController::saveBeforeQuit(Milliseconds bound)
{
    // Stopping first hands the running session to the finisher, so its data is part of what the
    // finisher saves within bound.
    if (m_isRunning)
        stopSession();
    return m_finisher->saveBeforeQuit(bound);
}

void SessionController::emptyLastSession()
{
    // Empties the shared models. sessionCleared lets listeners reset whatever they derived from
    // them.
    m_in.transcript.clear();
    m_in.suggestions.clear();
    m_in.translations.clear();
    emit sessionCleared();
}

void SessionController::clearSession()
{
    // Does nothing while the finisher is still working on the stopped session.
    if (m_isFinalizing)
        return;
    emptyLastSession();
    setLastError(std::nullopt);
    setLastSavedSession(std::nullopt);
    setLastSavedPDF(std::nullopt);
    setLastSummary(std::nullopt);
    // A running session's elapsed time counts again from now.
    m_sessionStartedAt = m_isRunning ? std::optional<QDateTime>(m_clock.wallNow()) : std::nullopt;
    if (m_isRunning)
        formatElapsed(); // shows 00:00 now rather than at the next tick
    else
        setStatus(QStringLiteral("Idle"));
}

} // namespace ostrevane
