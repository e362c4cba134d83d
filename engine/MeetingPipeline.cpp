#include "engine/MeetingPipeline.h"

#include "engine/audio/AudioFormat.h"
#include "engine/audio/LevelMeter.h"
#include "platform/Logging.h"
#include "platform/Text.h"
#include "platform/DetachedTask.h"

#include <QCoroSignal>

#include <algorithm>

OSTREVANE_LOGGING_CATEGORY(lcPipeline, "MeetingPipeline")

namespace ostrevane {

namespace {

const QString kDomain = QLatin1String(MeetingPipeline::kErrorDomain);
const QString kMicDroppedText = QStringLiteral(
    "Microphone dropped (audio device changed or sound server restarted). Ostrevane keeps trying to reconnect it; "
    "until then we can't tell when YOU speak — check that your mic or headset is plugged in and chosen as the "
    "input in the sound settings, or restart the session.");
const QString kMeetingAudioStoppedText =
    QStringLiteral("Meeting audio capture stopped (output device changed or sound server restarted). Reconnecting…");

// The sound server's own words ("Connection refused") say little on their own.
QString systemAudioFailureText(const Error& error)
{
    if (error.domain == QLatin1String("PulseAudio")) {
        return QStringLiteral("System audio: the sound server could not be reached (%1), so the meeting audio is not "
                              "recorded. Check that the sound server is running, then restart the session.")
            .arg(error.description.isEmpty() ? QStringLiteral("unknown error") : error.description);
    }
    return QStringLiteral("System audio: ") + error.description;
}

} // namespace

std::shared_ptr<MeetingPipeline> MeetingPipeline::create(std::shared_ptr<TranscriptionEngine> engine,
                                                         std::shared_ptr<LanguageModel> suggestionLLM,
                                                         std::shared_ptr<LanguageModel> translationLLM,
                                                         Options options, Callbacks callbacks,
                                                         std::shared_ptr<CaptureFactory> captures, Clock& clock)
{
    return std::shared_ptr<MeetingPipeline>(new MeetingPipeline(std::move(engine), std::move(suggestionLLM),
                                                                std::move(translationLLM), std::move(options),
                                                                std::move(callbacks), std::move(captures), clock));
}

MeetingPipeline::MeetingPipeline(std::shared_ptr<TranscriptionEngine> engine,
                                 std::shared_ptr<LanguageModel> suggestionLLM,
                                 std::shared_ptr<LanguageModel> translationLLM, Options options, Callbacks callbacks,
                                 std::shared_ptr<CaptureFactory> captures, Clock& clock)
    : m_clock(clock),
      m_captures(std::move(captures)),
      m_mic(m_captures->makeMicrophone()),
      m_engine(std::move(engine)),
      m_suggestionLLM(std::move(suggestionLLM)),
      m_translationLLM(std::move(translationLLM)),
      m_transcript(clock),
      m_callbacks(std::move(callbacks)),
      m_options(std::move(options)),
      m_systemRetryTimer(clock),
      m_noticeTimer(clock),
      m_micMeter(std::make_shared<LevelMeter>(clock)),
      m_systemMeter(std::make_shared<LevelMeter>(clock)),
      m_backlogTick(clock)
{
    m_suggestionEngine = std::make_unique<SuggestionEngine>(
        m_suggestionLLM, m_transcript, m_options.brief, m_options.pace,
        SuggestionEngine::Callbacks{m_callbacks.onSuggestion,
                                    // A cue request that ends after the stop has nobody left to tell. The
                                    // engine is a member, so it calls back only while this pipeline lives.
                                    [this](const Error& error) {
                                        if (!m_stopped)
                                            reportError(error);
                                    }},
        clock);
}

MeetingPipeline::~MeetingPipeline()
{
    // Captures may still call back from their threads until they are stopped. A session dropped without
    // stop() leaves its feed tasks waiting for audio: they end here, not on a later pass of the loop that
    // may never come, so they release the engine and their streams with this pipeline.
    if (m_mic)
        m_mic->stop();
    if (m_micStream)
        m_micStream->finishNow();
    if (m_systemStream)
        m_systemStream->finishNow();
}

void MeetingPipeline::reportError(const Error& error)
{
    if (m_callbacks.onError)
        m_callbacks.onError(error);
}

void MeetingPipeline::endError(std::optional<Error>& shown)
{
    if (!shown)
        return;
    const Error error = *std::exchange(shown, std::nullopt);
    if (m_callbacks.onErrorEnded)
        m_callbacks.onErrorEnded(error);
}

void MeetingPipeline::reportCaptureState()
{
    if (m_callbacks.onCaptureState)
        m_callbacks.onCaptureState(captureState());
}

void MeetingPipeline::postToLoop(std::function<void(MeetingPipeline&)> work)
{
    std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    QMetaObject::invokeMethod(
        &m_context,
        [weak, work = std::move(work)] {
            if (auto self = weak.lock())
                work(*self);
        },
        Qt::QueuedConnection);
}

std::shared_ptr<ChunkStream> MeetingPipeline::makeStream(Speaker speaker)
{
    // When transcription falls behind, the stream keeps the newest audio and drops the oldest: say so,
    // where the user looks, for as long as it lasts, instead of losing speech unseen.
    std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    return std::make_shared<ChunkStream>(ChunkStream::kDefaultCapacity, [weak, speaker] {
        const std::shared_ptr<MeetingPipeline> self = weak.lock();
        if (!self || self->m_stopped)
            return;
        // The cause is judged now: by the time the status is read, a stalled stream may have been
        // given up, and the audio would seem to be lost for another reason.
        const bool network = self->m_engine->isWaitingForNetwork(speaker) || self->hasTranscriptionTrouble(speaker);
        self->m_dropping[speaker] = network ? PipelineStatus::DropCause::Network : PipelineStatus::DropCause::Transcription;
        consoleLine(QStringLiteral("Pipeline"),
                    QStringLiteral("%1 audio is being dropped: %2")
                        .arg(rawValue(speaker), network ? QStringLiteral("the network is stalled")
                                                        : QStringLiteral("transcription is falling behind")));
        self->updateStatus();
    });
}

void MeetingPipeline::caughtUp(Speaker speaker)
{
    if (!std::exchange(m_dropping[speaker], std::nullopt))
        return;
    consoleLine(QStringLiteral("Pipeline"), QStringLiteral("%1 audio is no longer dropped").arg(rawValue(speaker)));
    updateStatus();
}

bool MeetingPipeline::hasTranscriptionTrouble(Speaker speaker) const
{
    const auto it = m_transcriptionTrouble.find(speaker);
    return it != m_transcriptionTrouble.end() && it->second.has_value();
}

void MeetingPipeline::setTranscriptionTrouble(Speaker speaker, const std::optional<QString>& trouble)
{
    m_transcriptionTrouble[speaker] = trouble;
    updateStatus();
}

PipelineStatus MeetingPipeline::status() const
{
    auto side = [this](Speaker speaker, bool captured) {
        PipelineStatus::Side result;
        result.captured = captured;
        if (const auto it = m_transcriptionTrouble.find(speaker); it != m_transcriptionTrouble.end())
            result.trouble = it->second;
        if (const auto it = m_dropping.find(speaker); it != m_dropping.end())
            result.dropping = it->second;
        return result;
    };
    return PipelineStatus{side(Speaker::Me, m_micActive), side(Speaker::Them, m_systemActive), m_notice};
}

void MeetingPipeline::updateStatus()
{
    if (m_stopped || !m_listening)
        return;
    const QString text = status().text();
    if (text == m_status)
        return;
    m_status = text;
    if (m_callbacks.onStatus)
        m_callbacks.onStatus(text);
}

QCoro::Task<> MeetingPipeline::feedLoop(std::shared_ptr<ChunkStream> stream,
                                        std::shared_ptr<TranscriptionEngine> engine, Speaker speaker,
                                        std::weak_ptr<MeetingPipeline> pipeline)
{
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        co_await engine->feed(speaker, std::move(*chunk));
        const std::shared_ptr<MeetingPipeline> self = pipeline.lock();
        if (!self)
            continue;
        if (stream->size() == 0)
            self->caughtUp(speaker);
        if (self->m_stopped)
            self->reportBacklog();
    }
}

void MeetingPipeline::reportBacklog()
{
    // An engine that transcribes slower than speech can leave most of a minute to do after the stop:
    // the status says how long, and counts it down, rather than a bare "Stopping…".
    if (m_backlogDone)
        return;
    constexpr qint64 kBytesPerSecond = qint64(kCanonicalFormat.sampleRateHz) * 2;
    constexpr Milliseconds kStep{1000};
    TranscriptionEngine::QueuedAudio queued;
    bool anyQueued = false;
    for (const auto& [speaker, stream] : m_draining) {
        // Audio of a speaker whose stream is down or stalled is dropped, not transcribed: not counted.
        if (hasTranscriptionTrouble(speaker))
            continue;
        const qint64 bytes = qint64(stream->sumOf([](const QByteArray& chunk) { return chunk.size(); }));
        queued[speaker] += bytes * 1000 / kBytesPerSecond;
        anyQueued = anyQueued || bytes > 0;
    }
    const SteadyTime now = m_clock.steadyNow();
    const SteadyTime estimate = now + Milliseconds(m_engine->backlogTimeMs(queued));
    // Counted in the time the engine will take, which for a slow engine is longer than the audio lasts. The
    // figure only runs down, with the clock or sooner where the work goes faster, until the engine has timed
    // more of its work: that new estimate stands, longer or not.
    const quint64 measurements = m_engine->speedMeasurements();
    if (!m_backlogDeadline || measurements != m_backlogMeasurements) {
        m_backlogDeadline = estimate;
        m_backlogMeasurements = measurements;
    } else {
        m_backlogDeadline = std::min(*m_backlogDeadline, estimate);
    }
    const qint64 leftMs = std::chrono::duration_cast<Milliseconds>(*m_backlogDeadline - now).count();
    int seconds = int((std::max<qint64>(0, leftMs) + 999) / 1000);
    // Work that outlasts its estimate is still work: "Stopping…" alone would say the transcript is complete.
    if (seconds == 0 && (anyQueued || m_engine->pendingAudioMs() > 0))
        seconds = 1;
    if (seconds == 0 && m_backlogSecondsShown == 0)
        return;

    // One figure a second at most, on a beat of its own from the figure last shown.
    const bool due = !m_backlogShownAt || now - *m_backlogShownAt >= kStep;
    if (seconds != m_backlogSecondsShown && due) {
        m_backlogSecondsShown = seconds;
        m_backlogShownAt = now;
        if (m_callbacks.onStatus)
            m_callbacks.onStatus(PipelineStatus::stopping(seconds));
    }
    if (!m_backlogShownAt)
        return;
    const SteadyTime next = *m_backlogShownAt + ((now - *m_backlogShownAt) / kStep + 1) * kStep;
    const std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    m_backlogTick.start(std::chrono::duration_cast<Milliseconds>(next - now), [weak] {
        if (const std::shared_ptr<MeetingPipeline> self = weak.lock())
            self->reportBacklog();
    });
}

QCoro::Task<> MeetingPipeline::start()
{
    // One rule for every task started here and below: a coroutine owns (shared_ptr) whatever it
    // uses after a co_await, or resumes through a guard (weak_ptr, QPointer) and checks it; results
    // go to the owner through the callbacks, never through a global; a wait on something that may
    // outlive its owner is a QCoro primitive, not a parked handle. The session may drop the
    // pipeline at any suspension point, and a request whose client went with it never resumes.
    auto self = shared_from_this(); // the session may drop the pipeline while this runs
    m_micStream = makeStream(Speaker::Me);
    m_systemStream = makeStream(Speaker::Them);
    m_feedTasks.push_back(feedLoop(m_micStream, m_engine, Speaker::Me, weak_from_this()));
    m_feedTasks.push_back(feedLoop(m_systemStream, m_engine, Speaker::Them, weak_from_this()));

    if (m_callbacks.onStatus)
        m_callbacks.onStatus(PipelineStatus::starting());

    // Both starts begin now and run side by side.
    QCoro::Task<bool> micStart = startMicrophone();
    QCoro::Task<bool> systemStart = startSystemAudio();
    const bool micOk = co_await std::move(micStart);
    const bool systemOk = co_await std::move(systemStart);

    // A stop that began meanwhile has the last word: nothing more is reported.
    if (m_stopped)
        co_return;

    m_micResolved = true;
    m_micActive = micOk;
    reportCaptureState();

    m_listening = true;
    updateStatus();
    if (!micOk && systemOk)
        reportError(Error{kDomain, MicrophoneFailed, m_mic->failureMessage()});
}

QCoro::Task<bool> MeetingPipeline::startMicrophone()
{
    std::shared_ptr<LevelMeter> meter = m_micMeter;
    std::shared_ptr<ChunkStream> stream = m_micStream;
    std::shared_ptr<AudioLevels> levels = m_levels;
    PcmCallback onBuffer = [meter, stream, levels](const QByteArray& pcm) {
        if (pcm.isEmpty())
            return;
        if (const std::optional<int> bars = meter->process(pcm))
            levels->store(Speaker::Me, *bars);
        stream->push(pcm);
    };
    std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    auto onStateChange = [weak](bool ok) {
        if (auto self = weak.lock())
            self->postToLoop([ok](MeetingPipeline& pipeline) { pipeline.handleMicStateChange(ok); });
    };
    const bool ok = co_await m_mic->start(std::move(onBuffer), std::move(onStateChange));
    if (ok && m_stopped) {
        m_mic->stop();
        co_return false;
    }
    co_return ok;
}

void MeetingPipeline::handleMicStateChange(bool ok)
{
    if (m_stopped)
        return;
    m_micActive = ok;
    reportCaptureState();
    updateStatus();
    if (ok) {
        endError(m_micTrouble);
        return;
    }
    const Error dropped{kDomain, MicrophoneDropped, kMicDroppedText};
    reportError(dropped);
    m_micTrouble = dropped;
}

QCoro::Task<bool> MeetingPipeline::startSystemAudio(bool reportFailure)
{
    std::unique_ptr<SystemAudioSource> capture = m_captures->makeSystemAudio();
    std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    auto onStopped = [weak] {
        if (auto self = weak.lock()) {
            self->postToLoop([](MeetingPipeline& pipeline) {
                // Fire and forget: the task keeps the pipeline alive until it ends.
                startDetached(&MeetingPipeline::handleSystemAudioStopped, pipeline.shared_from_this());
            });
        }
    };
    std::shared_ptr<LevelMeter> meter = m_systemMeter;
    std::shared_ptr<ChunkStream> stream = m_systemStream; // as it is now; may be none
    std::shared_ptr<AudioLevels> levels = m_levels;
    PcmCallback onBuffer = [meter, stream, levels](const QByteArray& pcm) {
        if (pcm.isEmpty())
            return;
        if (const std::optional<int> bars = meter->process(pcm))
            levels->store(Speaker::Them, *bars);
        if (stream)
            stream->push(pcm);
    };

    const Result<void> started = co_await capture->start(std::move(onBuffer), std::move(onStopped));
    if (m_stopped) {
        // Came up (or failed) after the session began to stop: stop it and say nothing.
        if (started)
            co_await capture->stop();
        co_return false;
    }
    if (!started) {
        if (reportFailure) {
            reportError(Error{kDomain, SystemAudioFailed, systemAudioFailureText(started.error())});
            m_systemActive = false;
            reportCaptureState();
        } else {
            // A reconnection: the text shown already says that meeting audio is being reconnected.
            consoleLine(QStringLiteral("Pipeline"), QStringLiteral("System audio: ") + started.error().description);
        }
        co_return false;
    }
    m_system = std::move(capture);
    m_systemActive = true;
    reportCaptureState();
    co_return true;
}

QCoro::Task<> MeetingPipeline::handleSystemAudioStopped()
{
    if (m_stopped)
        co_return;
    m_systemRetryTimer.cancel();
    m_systemActive = false;
    m_notice.reset();
    m_noticeTimer.cancel();
    reportCaptureState();
    updateStatus();
    const Error stopped{kDomain, MeetingAudioStopped, kMeetingAudioStoppedText};
    reportError(stopped);
    m_systemTrouble = stopped;
    if (m_system) {
        std::unique_ptr<SystemAudioSource> lost = std::move(m_system);
        co_await lost->stop();
    }
    if (m_stopped)
        co_return;
    m_systemRetries = 0;
    co_await reconnectSystemAudio();
}

// A sound server that restarts is still down when the loss is reported, so a failed attempt is tried
// again after a growing pause, for as long as the session runs. Only the first failure is shown.
QCoro::Task<> MeetingPipeline::reconnectSystemAudio()
{
    auto self = shared_from_this();
    const bool restarted = co_await startSystemAudio(false);
    if (m_stopped)
        co_return;
    if (restarted) {
        m_systemRetries = 0;
        endError(m_systemTrouble);
        // News for a moment; then the status says again what is heard.
        m_notice = QStringLiteral("Meeting audio reconnected");
        updateStatus();
        const std::weak_ptr<MeetingPipeline> weak = weak_from_this();
        m_noticeTimer.start(kReconnectedNoticeDuration, [weak] {
            if (const std::shared_ptr<MeetingPipeline> pipeline = weak.lock()) {
                pipeline->m_notice.reset();
                pipeline->updateStatus();
            }
        });
        co_return;
    }
    const Milliseconds delay =
        std::min(Milliseconds(kSystemRetryFirstDelay.count() << std::min(m_systemRetries, 5)), kSystemRetryMaxDelay);
    ++m_systemRetries;
    consoleLine(QStringLiteral("Pipeline"), QStringLiteral("meeting audio not back; next attempt in %1 s")
                                                .arg(double(delay.count()) / 1000.0));
    const std::weak_ptr<MeetingPipeline> weak = weak_from_this();
    m_systemRetryTimer.start(delay, [weak] {
        const std::shared_ptr<MeetingPipeline> pipeline = weak.lock();
        if (!pipeline || pipeline->m_stopped)
            return;
        startDetached(&MeetingPipeline::reconnectSystemAudio, pipeline);
    });
}

QCoro::Task<> MeetingPipeline::stop()
{
    auto self = shared_from_this();
    m_stopped = true;
    m_systemRetryTimer.cancel();
    m_noticeTimer.cancel();
    // Nothing is retried from here on: a "reconnecting" text would no longer be true.
    endError(m_micTrouble);
    endError(m_systemTrouble);
    m_mic->stop();
    if (m_system) {
        std::unique_ptr<SystemAudioSource> system = std::move(m_system);
        co_await system->stop();
    }
    if (m_micStream)
        m_micStream->finish();
    if (m_systemStream)
        m_systemStream->finish();
    for (auto [speaker, stream] : {std::pair{Speaker::Me, &m_micStream}, std::pair{Speaker::Them, &m_systemStream}})
        if (*stream)
            m_draining.emplace_back(speaker, std::move(*stream));
    m_micStream.reset();
    m_systemStream.reset();
    // The last queued chunks go to the engine without waiting for the network: a peer that stopped
    // reading must not hold the stop (finish() bounds the rest).
    m_engine->beginFinish();
    reportBacklog();
    for (QCoro::Task<>& task : m_feedTasks)
        co_await task;
    m_feedTasks.clear();
    m_draining.clear();
    m_suggestionEngine->shutdown();
    reportBacklog(); // what the engine still holds
    co_await m_engine->finish();
    m_backlogDone = true;
    m_backlogTick.cancel();
    // Everything is transcribed; what may still hold the stop is the translations.
    if (m_backlogSecondsShown > 0 && m_translations->pending() > 0 && m_callbacks.onStatus)
        m_callbacks.onStatus(PipelineStatus::stopping(0));
    // The engine's last utterances were handled while it finished; their translations end here, unless
    // the model takes longer than the bound: the session must be saved whatever the model does.
    if (m_translations->pending() > 0)
        co_await qCoro(m_translations.get(), &TranslationQueue::drained, m_options.translationDrainLimit);
    if (const int left = m_translations->pending(); left > 0) {
        m_translations->drop();
        consoleLine(QStringLiteral("Pipeline"),
                    QStringLiteral("%1 queued translation(s) dropped: the translation model did not answer within "
                                   "%2 s of the stop")
                        .arg(left)
                        .arg(double(m_options.translationDrainLimit.count()) / 1000.0));
    }
}

QCoro::Task<> MeetingPipeline::handleFinalUtterance(Speaker speaker, QString text)
{
    const QString key = text::trimmed(text.toLower());
    if (isNoiseUtterance(text))
        co_return;

    const QDateTime now = m_clock.wallNow();
    m_echoes.prune(now);
    if (speaker == Speaker::Me) {
        if (const auto echo = m_echoes.findEcho(key)) {
            consoleLine(QStringLiteral("Pipeline"),
                        QStringLiteral("echo dropped (sim=%1) ME=\"%2\" matched THEM=\"%3\"")
                            .arg(QString::asprintf("%.2f", echo->similarity),
                                 text::withoutControlCharacters(text::characterPrefix(text, 60)),
                                 text::withoutControlCharacters(text::characterPrefix(echo->themText, 60))));
            co_return;
        }
    }

    const Utterance utterance = Utterance::make(speaker, text, now);
    if (speaker == Speaker::Them)
        m_echoes.remember(text, key, now);

    m_transcript.append(utterance);
    if (m_callbacks.onUtterance)
        m_callbacks.onUtterance(utterance);
    m_suggestionEngine->scheduleAfterUtterance();

    if (m_options.translationEnabled) {
        std::shared_ptr<QCoro::Task<>> previous = std::move(m_translationChain);
        m_translations->add();
        m_translationChain = std::make_shared<QCoro::Task<>>(
            translationStep(std::move(previous), weak_from_this(), m_translations, speaker, text));
    }
}

QCoro::Task<> MeetingPipeline::translationStep(std::shared_ptr<QCoro::Task<>> previous,
                                               std::weak_ptr<MeetingPipeline> pipeline,
                                               std::shared_ptr<TranslationQueue> queue, Speaker speaker, QString text)
{
    if (previous)
        co_await *previous;
    if (!queue->isDropping()) {
        if (auto self = pipeline.lock())
            co_await self->translate(speaker, std::move(text));
    }
    queue->done();
}

QCoro::Task<> MeetingPipeline::translate(Speaker speaker, QString text)
{
    if (!m_translationLLM)
        co_return;
    std::shared_ptr<LanguageModel> llm = m_translationLLM;
    const Result<QString> reply =
        co_await llm->complete(buildTranslationPrompt(m_options.translationLanguage), text, kTranslationMaxTokens);
    if (!reply) {
        consoleLine(QStringLiteral("Pipeline"),
                    QStringLiteral("Translation error: ") + text::withoutControlCharacters(reply.error().description));
        co_return;
    }
    if (m_translations->isDropping())
        co_return; // the session was saved without it
    if (m_callbacks.onTranslation) {
        m_callbacks.onTranslation(
            TranslatedUtterance::make(speaker, text, text::trimmed(text::withoutControlCharacters(*reply, true)),
                                      m_clock.wallNow()));
    }
}

} // namespace ostrevane
