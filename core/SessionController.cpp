#include "core/SessionController.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/LiveActivity.h"
#include "core/MeetingBrief.h"
#include "core/OnDeviceModel.h"
#include "core/SessionFinalization.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/SessionFactory.h"
#include "engine/cues/DebriefGeneration.h"
#include "engine/llm/LLMModel.h"
#include "platform/Logging.h"
#include "records/PDFExporter.h"
#include "records/SessionStore.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QThread>

namespace ostrevane {

namespace {

const QString kSaveFailedText = QStringLiteral(
    "Couldn't save the session to disk. Check free space and permissions for ~/.local/share/Ostrevane.");
const QString kReadingKeysStatus = QStringLiteral("Reading your API keys…");
const QString kKeysPendingText =
    QStringLiteral("Your API keys are still being read from the keyring. Try again in a moment.");
const QString kDebriefFailedText = QStringLiteral(
    "Couldn't generate the debrief (the summary model didn't return a usable answer). Your transcript is saved — "
    "see History.");

QString formatElapsedLabel(qint64 seconds)
{
    if (seconds < 3600)
        return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// Runs `apply` on the controller on the GUI thread, if it still exists then: at once when already there (so
// that what an engine delivers while the session stops is in place before the stop goes on), else queued.
// The controller is only looked at on the GUI thread.
void onController(const QPointer<SessionController>& controller, std::function<void(SessionController&)> apply)
{
    auto run = [controller, apply = std::move(apply)] {
        if (controller)
            apply(*controller);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        run();
    else
        QMetaObject::invokeMethod(app, std::move(run), Qt::QueuedConnection);
}

} // namespace

Error SessionController::sessionError(ErrorCode code, QString description)
{
    return Error{QLatin1String(kErrorDomain), code, std::move(description)};
}

SessionController::SessionController(AppState& state, std::shared_ptr<SessionFactory> factory, SessionStore& store,
                                     Clock& clock, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_factory(std::move(factory)),
      m_store(store),
      m_clock(clock),
      m_elapsedTimer(clock)
{
    connect(state.settings(), &AppSettings::transcriptionModeChanged, this, &SessionController::canStartChanged);
    connect(state.onDeviceModel(), &OnDeviceModel::modelStatusChanged, this, &SessionController::canStartChanged);
    // A session started before the keys are in would silently go through the relay.
    if (!state.keys()->apiKeysRead()) {
        m_status = kReadingKeysStatus;
        connect(state.keys(), &ApiKeys::apiKeysReadFinished, this, &SessionController::keysReadEnded);
    }
}

void SessionController::keysReadEnded()
{
    if (!m_isRunning && !m_isFinalizing && m_status == kReadingKeysStatus)
        setStatus(QStringLiteral("Idle"));
    emit canStartChanged();
}

SessionController::~SessionController()
{
    // While every member and the state are still whole: what the pipeline reports as it goes lands here.
    m_elapsedTimer.cancel();
    m_pipeline.reset();
}

// --- State ---

void SessionController::setIsRunning(bool value)
{
    m_isRunning = value;
    emit isRunningChanged();
    emit canStartChanged();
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
    emit canStartChanged();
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

void SessionController::setLastError(const std::optional<Error>& value)
{
    m_lastError = value;
    emit lastErrorChanged();
}

void SessionController::setLastErrorText(const QString& description)
{
    reportError(Other, description);
}

void SessionController::reportError(ErrorCode code, const QString& description)
{
    setLastError(sessionError(code, description));
}

void SessionController::endError(const QString& description)
{
    if (m_lastError && m_lastError->code == SessionFailed && m_lastError->description == description)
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
    if (m_isRunning || m_isFinalizing || !m_state.keys()->apiKeysRead())
        return false;
    return m_state.settings()->transcriptionMode() != TranscriptionMode::Whisper ||
           m_state.onDeviceModel()->modelStatus().isReady();
}

double SessionController::elapsedSeconds() const
{
    if (!m_sessionStartedAt || !m_isRunning)
        return 0;
    return static_cast<double>(m_sessionStartedAt->msecsTo(m_clock.wallNow())) / 1000.0;
}

void SessionController::formatElapsed()
{
    setSessionElapsedLabel(formatElapsedLabel(static_cast<qint64>(elapsedSeconds())));
}

void SessionController::scheduleElapsedTick()
{
    QPointer<SessionController> self(this);
    m_elapsedTimer.start(std::chrono::seconds(1), [self] {
        if (!self)
            return;
        self->formatElapsed();
        self->scheduleElapsedTick();
    });
}

// --- Start ---

MeetingPipeline::Callbacks SessionController::pipelineCallbacks()
{
    const QPointer<SessionController> self(this);
    MeetingPipeline::Callbacks callbacks;
    callbacks.onStatus = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.setStatus(text); });
    };
    callbacks.onUtterance = [self](const Utterance& utterance) {
        onController(self, [utterance](SessionController& c) {
            TranscriptModel& transcript = *c.m_state.transcript();
            transcript.append(utterance);
            c.m_state.live()->setCaption(utterance.speaker, utterance.text, true);
        });
    };
    callbacks.onSuggestion = [self](const Suggestion& suggestion) {
        onController(self, [suggestion](SessionController& c) { c.m_state.suggestions()->prepend(suggestion); });
    };
    callbacks.onError = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.reportError(SessionFailed, text); });
    };
    callbacks.onErrorEnded = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.endError(text); });
    };
    callbacks.onTranslation = [self](const TranslatedUtterance& translation) {
        onController(self, [translation](SessionController& c) { c.m_state.translations()->append(translation); });
    };
    // Capture state and levels are dropped once the session has stopped, so its cleared flags stay cleared.
    callbacks.onCaptureState = [self](const CaptureState& capture) {
        onController(self, [capture](SessionController& c) {
            if (!c.isRunning())
                return;
            c.setMicActive(capture.micActive);
            c.setMicPending(!capture.micResolved);
            c.setSystemAudioActive(capture.systemActive);
        });
    };
    callbacks.onLevel = [self](Speaker speaker, int bars) {
        onController(self, [speaker, bars](SessionController& c) {
            if (c.isRunning())
                c.m_state.live()->setBars(bars, speaker == Speaker::Them);
        });
    };
    return callbacks;
}

// A key the session would use whose read failed: the session would go through the relay instead, so it is
// named rather than silently replaced. A key the user has typed since is theirs to use.
std::optional<QString> SessionController::unreadableKeyProblem() const
{
    const AppSettings& settings = *m_state.settings();
    QList<ApiKey> used;
    auto useModel = [&used](const QString& modelID) {
        if (const std::optional<LLMModel> model = findLLMModel(modelID))
            used.append(model->provider == LLMProvider::Anthropic ? ApiKey::Anthropic : ApiKey::OpenRouter);
    };
    useModel(settings.suggestionModelID());
    if (settings.translationEnabled())
        useModel(settings.translationModelID());
    useModel(settings.summaryModelID());
    if (settings.transcriptionMode() == TranscriptionMode::Deepgram)
        used.append(ApiKey::Deepgram);
    for (ApiKey key : kAllApiKeys) {
        const ApiKeyState& state = m_state.keys()->apiKeyState(key);
        if (used.contains(key) && state.read == ApiKeyState::Read::Failed && !state.changed) {
            return QStringLiteral("Couldn't read your %1 API key from the keyring (%2), so the session was not "
                                  "started. Unlock the keyring and restart Ostrevane, or enter the key again in "
                                  "Settings.")
                .arg(serviceName(key), state.readError);
        }
    }
    return std::nullopt;
}

void SessionController::startSession()
{
    if (m_isRunning || m_isFinalizing)
        return;
    if (!m_state.keys()->apiKeysRead()) {
        reportError(StartRefused, kKeysPendingText);
        return;
    }
    if (const std::optional<QString> problem = unreadableKeyProblem()) {
        reportError(StartRefused, *problem);
        return;
    }

    // Lifetimes and delivery, here and in every task of the application state: a coroutine owns (shared_ptr)
    // what it uses after a co_await, or resumes through a QPointer-guarded context and checks it first;
    // results reach the state through the object that owns them (callbacks carry a QPointer to this
    // controller, never a global); waits that can outlive their owner are QCoro primitives on a signal of an
    // object the waiter holds (qCoro(object, &Signal)), never raw parked coroutine handles.
    const AppSettings& settings = *m_state.settings();
    OnDeviceModel& onDevice = *m_state.onDeviceModel();
    SessionSnapshot snapshot;
    snapshot.suggestionModelID = settings.suggestionModelID();
    snapshot.translationModelID = settings.translationModelID();
    snapshot.translationEnabled = settings.translationEnabled();
    snapshot.translationLanguage = settings.translationLanguage();
    snapshot.meetingLanguage = settings.meetingLanguage();
    snapshot.pace = settings.suggestionPace();
    snapshot.brief = m_state.brief()->meetingBrief();
    snapshot.mode = settings.transcriptionMode();
    snapshot.keys = m_state.keys()->snapshot();
    snapshot.whisper = onDevice.whisperEngine();
    snapshot.whisperReady = onDevice.modelStatus().isReady();

    const QPointer<SessionController> self(this);
    EngineCallbacks engineCallbacks;
    engineCallbacks.onInterim = [self](Speaker speaker, const QString& text) {
        onController(self, [speaker, text](SessionController& c) { c.m_state.live()->setCaption(speaker, text, false); });
    };
    engineCallbacks.onError = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.reportError(SessionFailed, text); });
    };
    engineCallbacks.onErrorEnded = [self](const QString& text) {
        onController(self, [text](SessionController& c) { c.endError(text); });
    };
    Result<std::shared_ptr<MeetingPipeline>> made =
        m_factory->makePipeline(snapshot, pipelineCallbacks(), std::move(engineCallbacks));
    if (!made) {
        reportError(StartRefused, made.error().description);
        return;
    }
    std::shared_ptr<MeetingPipeline> pipeline = std::move(*made);

    // Keys the user changed are saved now; a failure is shown but does not stop the session.
    [](QPointer<SessionController> controller, QPointer<ApiKeys> keys) -> QCoro::Task<> {
        if (!keys)
            co_return;
        const Result<void> saved = co_await keys->saveAPIKeys();
        if (controller && !saved)
            controller->reportError(KeysNotSaved, QStringLiteral("Couldn't save your API keys: ") +
                                                      saved.error().description);
    }(self, QPointer<ApiKeys>(m_state.keys()));

    setLastError(std::nullopt);
    setLastSavedSession(std::nullopt);
    setLastSavedPDF(std::nullopt);
    setLastSummary(std::nullopt);
    m_state.transcript()->clear();
    m_state.suggestions()->clear();
    m_state.translations()->clear();
    m_state.cues()->unpinAll();
    m_state.live()->reset();
    setMicActive(false);
    setMicPending(true);
    setSystemAudioActive(false);

    m_sessionStartedAt = m_clock.wallNow();
    setSessionElapsedLabel(QStringLiteral("00:00"));
    scheduleElapsedTick();
    setStatus(QStringLiteral("Starting…"));

    m_pipeline = pipeline;
    setIsRunning(true);

    [](std::shared_ptr<MeetingPipeline> p) -> QCoro::Task<> { co_await p->start(); }(std::move(pipeline));
}

// --- Stop and finish ---

void SessionController::stopSession()
{
    if (!m_isRunning)
        return;
    std::shared_ptr<MeetingPipeline> pipeline = std::move(m_pipeline);
    m_pipeline.reset();
    const std::optional<QDateTime> startedAt = m_sessionStartedAt;
    const QDateTime stoppedAt = m_clock.wallNow();

    setIsRunning(false);
    setIsFinalizing(true);
    setMicActive(false);
    setMicPending(false);
    setSystemAudioActive(false);
    m_state.live()->reset();
    m_elapsedTimer.cancel();
    setStatus(QStringLiteral("Stopping…"));

    m_finalization = std::make_shared<SessionFinalization>();
    m_finalization->startedAt = startedAt;
    m_finalization->stoppedAt = stoppedAt;
    finalizeSession(std::move(pipeline), startedAt, stoppedAt, m_finalization);
}

void SessionController::toggleSession()
{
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

QCoro::Task<> SessionController::finalizeSession(std::shared_ptr<MeetingPipeline> pipeline,
                                                 std::optional<QDateTime> startedAt, QDateTime stoppedAt,
                                                 std::shared_ptr<SessionFinalization> progress)
{
    QPointer<SessionController> self(this);
    std::shared_ptr<SessionFactory> factory = m_factory; // holds the captures the pipeline uses until it stopped
    auto finished = [&] {
        progress->done = true;
        emit progress->progressed();
        if (self) {
            if (m_finalization == progress)
                m_finalization.reset();
            setIsFinalizing(false);
            emit finalizeProgressed();
        }
    };

    if (pipeline)
        co_await pipeline->stop();
    pipeline.reset();
    if (!self)
        co_return;

    const QList<Utterance>& transcript = m_state.transcript()->items();
    const QList<Suggestion>& suggestions = m_state.suggestions()->items();
    const QList<TranslatedUtterance>& translations = m_state.translations()->items();
    if (transcript.isEmpty()) {
        const std::optional<QString> saved =
            m_store.save(startedAt, transcript, suggestions, translations, std::nullopt, stoppedAt);
        if (saved)
            setLastSavedSession(*saved);
        progress->saved = progress->saved || saved || suggestions.isEmpty();
        if (saved) {
            setStatus(QStringLiteral("Stopped — session saved"));
        } else if (!suggestions.isEmpty()) {
            // There was something to keep and it could not be written.
            reportError(SaveFailed, kSaveFailedText);
            setStatus(QStringLiteral("Stopped"));
        } else {
            setStatus(QStringLiteral("Stopped — nothing was said"));
        }
        finished();
        co_return;
    }

    // The last words are in: the session is on disk now, whatever the language models do; the debrief
    // updates the file when it comes.
    if (const std::optional<QString> early =
            m_store.save(startedAt, transcript, suggestions, translations, std::nullopt, stoppedAt)) {
        setLastSavedSession(*early);
        progress->saved = true;
        emit progress->progressed();
        emit finalizeProgressed();
    }

    setStatus(QStringLiteral("Writing your debrief…"));
    setIsGeneratingSummary(true);
    const QDateTime reportStart = startedAt ? *startedAt : transcript.first().timestamp;
    const std::optional<QString> brief = m_state.brief()->meetingBrief();
    const QString summaryModelID = m_state.settings()->summaryModelID();
    const std::optional<LLMModel> summaryModel = findLLMModel(summaryModelID);
    const QString modelName = summaryModel ? summaryModel->displayName : summaryModelID;
    std::shared_ptr<LanguageModel> client = factory->makeLanguageModel(summaryModelID, m_state.keys()->snapshot());

    std::optional<SessionSummary> summary;
    if (!client) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("No LLM client for summary model ") + summaryModelID);
    } else if (!progress->skipDebrief) {
        // The request runs in a task of its own that owns its client, so that quitting can stop waiting for it.
        [](std::shared_ptr<SessionFinalization> p, std::shared_ptr<LanguageModel> model, QList<Utterance> lines,
           QString language, std::optional<QString> b) -> QCoro::Task<> {
            std::optional<SessionSummary> result =
                co_await generateSummary(std::move(lines), *model, std::move(language), std::move(b));
            p->debrief = std::move(result);
            emit p->debriefEnded();
        }(progress, client, transcript, m_state.settings()->summaryLanguage(), brief);
        if (!progress->debriefSettled())
            co_await qCoro(progress.get(), &SessionFinalization::debriefEnded);
        if (!self)
            co_return;
        if (progress->debrief)
            summary = *progress->debrief;
    }
    setLastSummary(summary);
    setIsGeneratingSummary(false);
    if (!summary)
        reportError(DebriefFailed, kDebriefFailedText);

    const std::optional<QString> saved =
        m_store.save(startedAt, m_state.transcript()->items(), m_state.suggestions()->items(),
                     m_state.translations()->items(), summary, stoppedAt);
    if (saved)
        setLastSavedSession(*saved);
    else
        reportError(SaveFailed, kSaveFailedText);
    progress->saved = progress->saved || saved;
    emit progress->progressed();
    emit finalizeProgressed();

    const QString engineNote = m_state.settings()->transcriptionMode() == TranscriptionMode::Deepgram
                                   ? QStringLiteral("transcribed with Deepgram Nova-3")
                                   : QStringLiteral("transcribed on-device with Whisper large-v3-turbo");
    std::optional<QString> report;
    if (const std::optional<QString> folder = m_store.sessionsDirectory()) {
        const QString path =
            QDir(*folder).filePath(m_store.filenameFormatter().format(reportStart) + QStringLiteral(".pdf"));
        const QString html = PDFExporter::buildHTML(summary, m_state.transcript()->items(), reportStart, stoppedAt,
                                                    modelName, engineNote);
        auto exporter = std::make_unique<PDFExporter>(m_clock);
        const Result<void> rendered = co_await exporter->run(html, path);
        if (!self)
            co_return;
        if (rendered)
            report = path;
        else
            consoleLine(QStringLiteral("SessionStore"),
                        QStringLiteral("PDF export failed: ") + rendered.error().description);
    }
    setLastSavedPDF(report);
    if (!report)
        consoleLine(QStringLiteral("AppState"), QStringLiteral("PDF was not produced"));
    setStatus(m_lastSavedSession ? QStringLiteral("Stopped — session saved") : QStringLiteral("Stopped"));
    finished();
}

QCoro::Task<bool> SessionController::saveBeforeQuit(Milliseconds bound)
{
    if (m_isRunning)
        stopSession();
    std::shared_ptr<SessionFinalization> progress = m_finalization;
    if (!progress)
        co_return true;
    const QPointer<SessionController> self(this);
    const QDeadlineTimer deadline(bound);
    while (!progress->done && !deadline.hasExpired())
        co_await qCoro(progress.get(), &SessionFinalization::progressed, Milliseconds(deadline.remainingTime()));
    if (progress->done)
        co_return progress->saved;

    // Out of time: the stop may still be waiting for the engine or the models. What is in memory is saved
    // now rather than lost; the debrief is given up.
    if (!self)
        co_return progress->saved;
    if (!progress->saved) {
        qCWarning(lcAppState) << "quitting: saving the session from memory before its stop has finished";
        const QList<Utterance>& transcript = m_state.transcript()->items();
        const QList<Suggestion>& suggestions = m_state.suggestions()->items();
        const std::optional<QString> saved =
            m_store.save(progress->startedAt, transcript, suggestions, m_state.translations()->items(),
                         std::nullopt, progress->stoppedAt);
        if (saved)
            setLastSavedSession(*saved);
        progress->saved = saved || (transcript.isEmpty() && suggestions.isEmpty());
    } else {
        qCWarning(lcAppState) << "quitting: the session is saved without waiting for the debrief";
    }
    progress->skipDebrief = true;
    emit progress->debriefEnded();
    co_return progress->saved;
}

void SessionController::clearSession()
{
    m_state.transcript()->clear();
    m_state.suggestions()->clear();
    m_state.translations()->clear();
    m_state.cues()->unpinAll();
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
