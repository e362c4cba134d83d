// Starting and finishing a live session.
#include "app/core/AppState.h"

#include "engine/MeetingPipeline.h"
#include "engine/cues/DebriefGeneration.h"
#include "engine/llm/LLMClient.h"
#include "engine/llm/LLMModel.h"
#include "engine/transcription/DeepgramEngine.h"
#include "engine/transcription/DeepgramLanguage.h"
#include "engine/transcription/WhisperTranscriptionEngine.h"
#include "platform/Logging.h"
#include "records/PDFExporter.h"
#include "records/SessionStore.h"

#include <QCoroSignal>
#include <QDir>
#include <QThread>

#include <coroutine>

namespace ostrevane {

namespace {

// Shown as the last error whenever the store returns no saved path for a session that had
// something to keep.
const QString kSaveFailedText = QStringLiteral(
    "Couldn't save the session to disk. Check free space and permissions for ~/.local/share/Ostrevane.");
// Shown whenever the summary step ends without a summary: no client for the model, a skipped
// debrief, or a request that produced nothing. The transcript is still saved afterwards.
const QString kDebriefFailedText = QStringLiteral(
    "Couldn't generate the debrief (the summary model didn't return a usable answer). Your transcript is saved — "
    "see History.");

// Runs `apply` on the process's state on the GUI thread: at once when already there (so that what an
// engine delivers while the session stops is in place before the stop goes on), else queued.
void onState(std::function<void(AppState&)> apply)
{
    // The closure owns the callback, so it can be moved into the queued invocation and outlive
    // this call.
    auto run = [apply = std::move(apply)] {
        // The state is looked up when the closure runs, not when it is queued. If current() yields
        // no state by then, the update is dropped.
        if (AppState* state = AppState::current())
            apply(*state);
    };
    // Comparing against the application object's thread decides between running directly and
    // posting to the GUI event loop.
    if (QThread::currentThread() == qApp->thread())
        run();
    else
        QMetaObject::invokeMethod(qApp, std::move(run), Qt::QueuedConnection);
}

// Turns whole seconds into a clock label: minutes and seconds under an hour, with unpadded hours
// from an hour on.
QString formatElapsedLabel(qint64 seconds)
{
    // Example: 754 s gives 12:34, and 3599 s gives 59:59.
    if (seconds < 3600)
        return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    // Example: 3725 s gives 1:02:05, from 3725/3600 = 1, 125/60 = 2 and 3725%60 = 5.
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

} // namespace

// What the finishing session has reached, for whoever must wait for it (quitting).
struct AppState::Finalization {
    // finalizeSession sets this after the full save, and finished() sets it on the early path.
    // saveBeforeQuit returns it.
    bool saved = false;          // the session file is written, or there was nothing to write
    bool done = false;           // the finalization ended
    bool skipDebrief = false;    // asked to save without waiting for the debrief
    // Holds the suspended finalizeSession coroutine, and is null when nothing waits. It is only
    // resumed through wakeDebriefWaiter.
    std::coroutine_handle<> debriefWaiter; // finalizeSession, while it waits for the debrief
    // The outer optional says the request ended and the inner one whether it produced a summary. A
    // failed request therefore still lets the waiter go on.
    std::optional<std::optional<SessionSummary>> debrief; // set when the debrief request ended

    // Resumes the finalization waiting for the debrief, if it waits.
    void wakeDebriefWaiter()
    {
        // Exchanging the handle for null before resuming means a second call, from the request
        // task or from quitting, finds nothing and resumes nothing twice.
        if (auto handle = std::exchange(debriefWaiter, nullptr))
            handle.resume();
    }
};

// Builds a client for a known model id with its provider's key. An unknown id is logged and gives
// null, which callers turn into an error message.
std::shared_ptr<LanguageModel> AppState::makeLLMClient(const QString& modelID)
{
    const std::optional<LLMModel> model = findLLMModel(modelID);
    if (!model) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("Unknown model id: ") + modelID);
        return nullptr;
    }
    // Anthropic models take the Anthropic key, and every other provider takes the OpenRouter key.
    const QString& key = model->provider == LLMProvider::Anthropic ? m_anthropicKey : m_openRouterKey;
    return std::make_shared<LLMClient>(model->provider, ProxyRoute::forKey(key), model->id, m_endpoints,
                                       LLMClient::Timeouts(), *m_clock);
}

QCoro::Task<Result<void>> AppState::saveAPIKeys()
{
    // Only what the user changed goes back: a key that could not be read is never replaced by nothing.
    QPointer<AppState> self(this);
    // The store is held by shared pointer, so it stays alive across the awaits even if this state
    // goes away.
    std::shared_ptr<KeyStore> store = m_keyStore;
    std::optional<Error> firstFailure;
    // Each changed key is written in turn. A failure is logged and remembered, but the remaining
    // keys are still tried.
    for (ApiKey key : changedApiKeys()) {
        const QString value = apiKey(key);
        const Result<void> written = co_await store->write(accountName(key), value);
        // The state may be destroyed during any write. The loop then stops with a closing error
        // and touches no members.
        if (!self)
            co_return Error{QStringLiteral("AppState"), 0, QStringLiteral("The application is closing.")};
        if (!written) {
            qCWarning(lcAppState).noquote() << "saving the" << accountName(key) << "key failed:" << written.error().description;
            // Only the first failure is returned: if two writes fail, the caller sees the earlier
            // one.
            if (!firstFailure)
                firstFailure = written.error();
            continue;
        }
        // Saved, unless the user typed again meanwhile.
        if (apiKey(key) == value)
            markApiKeySaved(key);
    }
    if (firstFailure)
        co_return *firstFailure;
    co_return Result<void>();
}

// Zero unless a running session has a start time. Otherwise it is the milliseconds from that start
// to the clock's current wall time, divided into seconds.
double AppState::elapsedSeconds() const
{
    if (!m_sessionStartedAt || !m_isRunning)
        return 0;
    return static_cast<double>(m_sessionStartedAt->msecsTo(m_clock->wallNow())) / 1000.0;
}

void AppState::formatElapsed()
{
    // The cast truncates, so 59.9 s still shows 00:59.
    setSessionElapsedLabel(formatElapsedLabel(static_cast<qint64>(elapsedSeconds())));
}

// Ignored while a session runs or the previous one is still finalizing.
void AppState::startSession()
{
    if (m_isRunning || m_isFinalizing)
        return;

    // Every model and engine check comes before any state is cleared, so a failed start leaves the
    // previous results on screen.
    std::shared_ptr<LanguageModel> suggestionLLM = makeLLMClient(m_suggestionModelID);
    if (!suggestionLLM) {
        setLastError(QStringLiteral("Couldn't initialise the suggestions model (") + m_suggestionModelID +
                     QStringLiteral("). Pick a different model in Settings."));
        return;
    }
    std::shared_ptr<LanguageModel> translationLLM;
    if (m_translationEnabled) {
        translationLLM = makeLLMClient(m_translationModelID);
        if (!translationLLM) {
            setLastError(QStringLiteral("Couldn't initialise the translation model (") + m_translationModelID +
                         QStringLiteral("). Pick a different model in Settings, or disable translation."));
            return;
        }
    }

    // The engine hands final utterances back to the pipeline made below, holding it weakly.
    auto pipelineRef = std::make_shared<std::weak_ptr<MeetingPipeline>>();
    // This lambda reaches the engine before the pipeline exists. The shared weak reference is
    // filled once the pipeline is created, and an utterance arriving before then, or after every
    // strong reference is gone, is dropped.
    auto onEngineUtterance = [pipelineRef](Speaker speaker, const QString& text) {
        if (std::shared_ptr<MeetingPipeline> pipeline = pipelineRef->lock()) {
            // Each utterance starts its own task, which holds the pipeline until handling ends.
            [](std::shared_ptr<MeetingPipeline> p, Speaker s, QString t) -> QCoro::Task<> {
                co_await p->handleFinalUtterance(s, std::move(t));
            }(std::move(pipeline), speaker, text);
        }
    };
    // Routed through onState, so the error lands on the GUI thread whichever thread reports it.
    auto onEngineError = [](const QString& text) {
        onState([text](AppState& state) { state.setLastError(text); });
    };

    std::shared_ptr<TranscriptionEngine> engine;
    if (m_transcriptionMode == TranscriptionMode::Whisper) {
        if (!m_whisperEngine) {
            setLastError(QStringLiteral("Whisper engine not initialised."));
            return;
        }
        if (!m_modelStatus.isReady()) {
            setLastError(QStringLiteral(
                "Whisper model is not ready yet. Wait for the download to finish, or switch engine in Settings."));
            return;
        }
        engine = std::make_shared<WhisperTranscriptionEngine>(*m_whisperEngine, std::nullopt, onEngineUtterance,
                                                              onEngineError, 4.0, 16000);
    } else {
        // The meeting language is mapped to the transcription service's code and logged before the
        // engine is built.
        const QString code = deepgramLanguageCode(m_meetingLanguage);
        consoleLine(QStringLiteral("AppState"), QStringLiteral("starting Deepgram with meetingLanguage=") +
                                                    m_meetingLanguage + QStringLiteral(" → dg code=") + code);
        DeepgramEngine::Callbacks callbacks;
        callbacks.onUtterance = onEngineUtterance;
        // Interim text updates the live caption as not final. Final text arrives through the
        // utterance callback and the pipeline instead.
        callbacks.onInterim = [](Speaker speaker, const QString& text) {
            onState([speaker, text](AppState& state) { state.live()->setCaption(speaker, text, false); });
        };
        callbacks.onError = onEngineError;
        engine = std::make_shared<DeepgramEngine>(ProxyRoute::forKey(m_deepgramKey), code, m_endpoints,
                                                  std::move(callbacks), *m_clock);
    }

    // Keys the user changed are saved now; a failure is shown but does not stop the session.
    [](QPointer<AppState> self) -> QCoro::Task<> {
        // The key save runs in its own task, so startup goes on without waiting. The error is set
        // only if the state still exists.
        const Result<void> saved = co_await self->saveAPIKeys();
        if (self && !saved)
            self->setLastError(QStringLiteral("Couldn't save your API keys: ") + saved.error().description);
    }(QPointer<AppState>(this));

    // Clearing the previous session's results begins only after every check has passed.
    setLastError(std::nullopt);
    setLastSavedSession(std::nullopt);
    setLastSavedPDF(std::nullopt);
    setLastSummary(std::nullopt);
    setTranscript({});
    setSuggestions({});
    setTranslations({});
    unpinAll();
    m_live->reset();
    setMicActive(false);
    // The mic stays pending until the pipeline reports its capture state as resolved.
    setMicPending(true);
    setSystemAudioActive(false);

    // The start time, the 00:00 label and the one-second tick are all set before the pipeline
    // exists.
    m_sessionStartedAt = m_clock->wallNow();
    setSessionElapsedLabel(QStringLiteral("00:00"));
    scheduleElapsedTick();
    setStatus(QStringLiteral("Starting…"));

    MeetingPipeline::Options options;
    options.translationEnabled = m_translationEnabled;
    options.translationLanguage = m_translationLanguage;
    options.brief = meetingBrief();
    options.pace = m_suggestionPace;

    MeetingPipeline::Callbacks callbacks;
    // Every pipeline callback goes through onState. List updates therefore copy, change and set
    // the state's list on the GUI thread.
    callbacks.onStatus = [](const QString& text) { onState([text](AppState& s) { s.setStatus(text); }); };
    // Utterances are appended in arrival order and also set the live caption as final.
    callbacks.onUtterance = [](const Utterance& utterance) {
        onState([utterance](AppState& s) {
            QList<Utterance> transcript = s.transcript();
            transcript.append(utterance);
            s.setTranscript(transcript);
            s.live()->setCaption(utterance.speaker, utterance.text, true);
        });
    };
    // New suggestions go to the front, so the newest card comes first.
    callbacks.onSuggestion = [](const Suggestion& suggestion) {
        onState([suggestion](AppState& s) {
            QList<Suggestion> suggestions = s.suggestions();
            suggestions.prepend(suggestion);
            s.setSuggestions(suggestions);
        });
    };
    callbacks.onError = [](const QString& text) { onState([text](AppState& s) { s.setLastError(text); }); };
    callbacks.onTranslation = [](const TranslatedUtterance& translation) {
        onState([translation](AppState& s) {
            QList<TranslatedUtterance> translations = s.translations();
            translations.append(translation);
            s.setTranslations(translations);
        });
    };
    // Capture state and levels are dropped once the session has stopped, so its cleared flags stay cleared.
    callbacks.onCaptureState = [](const CaptureState& capture) {
        onState([capture](AppState& s) {
            if (!s.isRunning())
                return;
            s.setMicActive(capture.micActive);
            s.setMicPending(!capture.micResolved);
            s.setSystemAudioActive(capture.systemActive);
        });
    };
    // Bars for the other speaker pass true, and any other speaker counts as local.
    callbacks.onLevel = [](Speaker speaker, int bars) {
        onState([speaker, bars](AppState& s) {
            if (s.isRunning())
                s.live()->setBars(bars, speaker == Speaker::Them);
        });
    };

    // The pipeline takes ownership of the engine and both clients. The weak reference is filled
    // right after, so engine callbacks can reach it.
    std::shared_ptr<MeetingPipeline> pipeline =
        MeetingPipeline::create(std::move(engine), std::move(suggestionLLM), std::move(translationLLM),
                                std::move(options), std::move(callbacks), *m_captures, *m_clock);
    *pipelineRef = pipeline;
    // The state keeps the strong reference until stopSession takes it away.
    m_pipeline = pipeline;
    setIsRunning(true);

    // Start runs in a detached task holding its own reference. isRunning is already true by then,
    // so callbacks that check it are accepted.
    [](std::shared_ptr<MeetingPipeline> p) -> QCoro::Task<> { co_await p->start(); }(std::move(pipeline));
}

void AppState::scheduleElapsedTick()
{
    QPointer<AppState> self(this);
    // Each tick re-arms a one-second timer, and cancelling it in stopSession ends the chain.
    m_elapsedTimer.start(std::chrono::seconds(1), [self] {
        // The guarded pointer stops a tick that fires after the state is destroyed.
        if (!self)
            return;
        self->formatElapsed();
        self->scheduleElapsedTick();
    });
}

void AppState::stopSession()
{
    // Only a running session can be stopped. isFinalizing then blocks a new start until finalizing
    // ends.
    if (!m_isRunning)
        return;
    std::shared_ptr<MeetingPipeline> pipeline = std::move(m_pipeline);
    m_pipeline.reset();
    // Start and stop times are captured now, so the saved session ends when stop was pressed, not
    // when saving finishes.
    const std::optional<QDateTime> startedAt = m_sessionStartedAt;
    const QDateTime stoppedAt = m_clock->wallNow();

    // Flags are cleared before finalizing begins. Late capture and level callbacks check isRunning
    // and so cannot set them again.
    setIsRunning(false);
    setIsFinalizing(true);
    setMicActive(false);
    setMicPending(false);
    setSystemAudioActive(false);
    m_live->reset();
    m_elapsedTimer.cancel();
    setStatus(QStringLiteral("Stopping…"));

    // A fresh progress record is made for each stop. saveBeforeQuit reads it, and finished()
    // clears the member only if it still points to this record.
    m_finalization = std::make_shared<Finalization>();
    finalizeSession(std::move(pipeline), startedAt, stoppedAt, m_finalization);
}

QCoro::Task<> AppState::finalizeSession(std::shared_ptr<MeetingPipeline> pipeline, std::optional<QDateTime> startedAt,
                                        QDateTime stoppedAt, std::shared_ptr<Finalization> progress)
{
    QPointer<AppState> self(this);
    std::shared_ptr<CaptureFactory> captures = m_captures; // the pipeline uses it until it has stopped
    // Marks the record saved and done. Member updates run only while the state exists, so a waiter
    // can still read the record after destruction.
    auto finished = [&] {
        progress->saved = true;
        progress->done = true;
        if (self) {
            // If a newer stop has replaced the record, the newer one is left in place.
            if (m_finalization == progress)
                m_finalization.reset();
            setIsFinalizing(false);
            emit finalizeProgressed();
        }
    };

    // The pipeline is awaited until it has stopped, so what it delivers while stopping reaches the
    // transcript before saving.
    if (pipeline)
        co_await pipeline->stop();
    // Releasing the pipeline here lets its engine and clients go before the slower save and
    // export.
    pipeline.reset();
    if (!self)
        co_return;

    SessionStore& store = *m_sessionStore;
    // With no transcript there is no debrief. The session is still offered to the store, and a
    // failure counts as an error only if suggestions existed.
    if (m_transcript.isEmpty()) {
        const std::optional<QString> saved =
            store.save(startedAt, m_transcript, m_suggestions, m_translations, std::nullopt, stoppedAt);
        if (saved)
            setLastSavedSession(*saved);
        if (saved) {
            setStatus(QStringLiteral("Stopped — session saved"));
        } else if (!m_suggestions.isEmpty()) {
            // There was something to keep and it could not be written.
            setLastError(kSaveFailedText);
            setStatus(QStringLiteral("Stopped"));
        } else {
            setStatus(QStringLiteral("Stopped — nothing was said"));
        }
        finished();
        co_return;
    }

    setStatus(QStringLiteral("Writing your debrief…"));
    setIsGeneratingSummary(true);
    // The report is dated from the session start, or from the first utterance when no start time
    // was kept.
    const QDateTime reportStart = startedAt ? *startedAt : m_transcript.first().timestamp;
    const std::optional<QString> brief = meetingBrief();
    const std::optional<LLMModel> summaryModel = findLLMModel(m_summaryModelID);
    // The display name falls back to the raw id for an unknown model.
    const QString modelName = summaryModel ? summaryModel->displayName : m_summaryModelID;
    std::shared_ptr<LanguageModel> client = makeLLMClient(m_summaryModelID);

    std::optional<SessionSummary> summary;
    // Without a client the request is skipped, the summary stays empty, and the debrief failure
    // text is shown.
    if (!client) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("No LLM client for summary model ") + m_summaryModelID);
    } else if (!progress->skipDebrief) {
        // The request runs in a task of its own, so that quitting can stop waiting for it.
        [](std::shared_ptr<Finalization> p, std::shared_ptr<LanguageModel> model, QList<Utterance> transcript,
           QString language, std::optional<QString> b) -> QCoro::Task<> {
            std::optional<SessionSummary> result =
                co_await generateSummary(std::move(transcript), *model, std::move(language), std::move(b));
            p->debrief = std::move(result);
            p->wakeDebriefWaiter();
        }(progress, client, m_transcript, m_summaryLanguage, brief);
        // The awaiter does not suspend if the request already ended or quitting asked to skip.
        // Otherwise it parks this coroutine in the record until wakeDebriefWaiter resumes it.
        struct DebriefWait {
            Finalization& progress;
            bool await_ready() const noexcept { return progress.debrief.has_value() || progress.skipDebrief; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { progress.debriefWaiter = handle; }
            void await_resume() const noexcept {}
        };
        // Whichever calls wakeDebriefWaiter first resumes this: the request task or
        // saveBeforeQuit.
        co_await DebriefWait{*progress};
        if (!self)
            co_return;
        // When quitting resumes this before the request has ended, debrief is unset and the
        // session is saved without a summary.
        if (progress->debrief)
            summary = *progress->debrief;
    }
    setLastSummary(summary);
    setIsGeneratingSummary(false);
    if (!summary)
        setLastError(kDebriefFailedText);

    // Progress is marked saved right after this save and before the PDF, so a quitting wait ends
    // without waiting for the export.
    const std::optional<QString> saved = store.save(startedAt, m_transcript, m_suggestions, m_translations, summary, stoppedAt);
    if (saved)
        setLastSavedSession(*saved);
    else
        setLastError(kSaveFailedText);
    progress->saved = true;
    emit finalizeProgressed();

    const QString engineNote = m_transcriptionMode == TranscriptionMode::Deepgram
                                   ? QStringLiteral("transcribed with Deepgram Nova-3")
                                   : QStringLiteral("transcribed on-device with Whisper large-v3-turbo");
    std::optional<QString> report;
    // The PDF takes its name from the store's formatter applied to the report start, in the
    // sessions folder. With no folder, no PDF is made.
    if (const std::optional<QString> folder = store.sessionsDirectory()) {
        const QString path =
            QDir(*folder).filePath(store.filenameFormatter().format(reportStart) + QStringLiteral(".pdf"));
        const QString html = PDFExporter::buildHTML(summary, m_transcript, reportStart, stoppedAt, modelName, engineNote);
        auto exporter = std::make_unique<PDFExporter>(*m_clock);
        // A failed export is only logged. The path is kept only on success.
        const Result<void> rendered = co_await exporter->run(html, path);
        if (!self)
            co_return;
        if (rendered)
            report = path;
        else
            consoleLine(QStringLiteral("SessionStore"), QStringLiteral("PDF export failed: ") + rendered.error().description);
    }
    setLastSavedPDF(report);
    if (!report)
        consoleLine(QStringLiteral("AppState"), QStringLiteral("PDF was not produced"));
    // The final status reflects whether the store returned a saved path.
    setStatus(m_lastSavedSession ? QStringLiteral("Stopped — session saved") : QStringLiteral("Stopped"));
    finished();
}

// Reports whether the session got saved, waiting up to bound for each of at most two phases.
QCoro::Task<bool> AppState::saveBeforeQuit(Milliseconds bound)
{
    QPointer<AppState> self(this);
    // Stopping a running session first creates the progress record awaited below.
    if (m_isRunning)
        stopSession();
    std::shared_ptr<Finalization> progress = m_finalization;
    // With no finalization underway there is nothing to wait for.
    if (!progress)
        co_return true;
    // The wait ends on a progress signal or when bound elapses, whichever comes first.
    if (!progress->saved)
        co_await qCoro(this, &AppState::finalizeProgressed, bound);
    if (!self)
        co_return progress->saved;
    if (!progress->saved) {
        // Out of time: save without the debrief rather than lose the session.
        qCWarning(lcAppState) << "quitting: saving the session without waiting for the debrief";
        // The flag is set before waking. A parked finalize then goes straight on to saving, and
        // one not yet at the wait sees the flag in await_ready.
        progress->skipDebrief = true;
        progress->wakeDebriefWaiter();
        // The second wait covers the save that the wake-up triggers, if it did not finish
        // synchronously.
        if (!progress->saved)
            co_await qCoro(this, &AppState::finalizeProgressed, bound);
    }
    co_return progress->saved;
}

} // namespace ostrevane
