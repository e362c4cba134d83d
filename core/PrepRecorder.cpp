#include "core/PrepRecorder.h"

#include "core/MemoContext.h"

#include "engine/PulseCaptures.h"
#include "engine/llm/ProxyRoute.h"
#include "platform/DetachedTask.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcPrepRecorder, "PrepRecorder");

namespace {

qint16 sampleAt(const QByteArray& pcm, qsizetype index)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.constData()) + 2 * index;
    return static_cast<qint16>(static_cast<quint16>(bytes[0] | (bytes[1] << 8)));
}

} // namespace

QString PrepRecorder::microphoneUnavailableMessage()
{
    return QStringLiteral("Microphone is not available. Check that an input is connected, enabled and unmuted "
                          "in the sound settings.");
}

QString PrepRecorder::noOnDeviceEngineMessage()
{
    return QStringLiteral("Local Whisper model isn't loaded yet — open the Control window and wait for it to "
                          "finish loading, or switch to Deepgram mode.");
}

QString PrepRecorder::noSpeechMessage()
{
    return QStringLiteral("No speech detected. Try again and speak a bit louder.");
}

PrepRecorder::PrepRecorder(qint64 maxSeconds, SettingsSource settings, PrepRecorderServices services,
                           QObject* parent)
    : QObject(parent),
      m_maxSeconds(maxSeconds),
      m_settings(std::move(settings)),
      m_captures(services.captures ? std::move(services.captures) : std::make_shared<PulseCaptureFactory>()),
      m_clock(services.clock ? services.clock : &Clock::system()),
      m_request(std::make_shared<VoiceMemoRequest>(
          services.endpoints ? std::move(*services.endpoints) : ServiceEndpoints::fromConfiguration(), *m_clock,
          services.requestTimeout, services.requestDeadline)),
      m_phase(Phase::idle()),
      m_mic(m_captures->makeMicrophone()),
      m_tickTimer(*m_clock)
{
    Q_ASSERT(m_settings);
}

PrepRecorder::~PrepRecorder()
{
    // After stop() no capture calls back, so nothing is posted to this object once it is gone.
    m_mic->stop();
    for (const auto& mic : m_startingMics)
        mic->stop();
}

void PrepRecorder::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged(m_phase);
}

void PrepRecorder::setElapsedSeconds(qint64 seconds)
{
    if (m_elapsedSeconds == seconds)
        return;
    m_elapsedSeconds = seconds;
    emit elapsedSecondsChanged(seconds);
}

void PrepRecorder::setCapReached(bool reached)
{
    if (m_capReached == reached)
        return;
    m_capReached = reached;
    emit capReachedChanged(reached);
}

void PrepRecorder::setLevel(float level)
{
    m_level = level;
    emit levelChanged(level);
}

bool PrepRecorder::start()
{
    if (!m_phase.is(Phase::Kind::Idle))
        return false;
    const Generation generation = ++m_generation;
    m_pcm.clear();
    setElapsedSeconds(0);
    setCapReached(false);
    m_startedAt = m_clock->steadyNow();
    setPhase(Phase::recording());
    // The microphone is asked after this returns; the tick runs from now, so a slow start counts
    // toward the limit.
    QMetaObject::invokeMethod(this, [this, generation] { startMicrophone(generation); }, Qt::QueuedConnection);
    scheduleTick();
    qCInfo(lcPrepRecorder).noquote() << QStringLiteral("PrepRecorder started, max=%1s").arg(m_maxSeconds);
    return true;
}

bool PrepRecorder::wantsMicrophone(Generation generation) const
{
    return generation == m_generation && m_phase.is(Phase::Kind::Recording) && !m_capReached;
}

void PrepRecorder::startMicrophone(Generation generation)
{
    // Stopped or cancelled before the microphone was even asked: leave it closed.
    if (!wantsMicrophone(generation))
        return;
    // A reset without a stop can leave the last recording's microphone open.
    if (m_micRunning)
        stopMicrophone();
    // One capture answers one start at a time: while an earlier recording's start is still pending
    // (a permission prompt, a slow sound server), this recording gets a capture of its own.
    if (std::find(m_startingMics.begin(), m_startingMics.end(), m_mic) != m_startingMics.end())
        m_mic = m_captures->makeMicrophone();

    std::shared_ptr<MicrophoneSource> mic = m_mic;
    m_startingMics.push_back(mic);
    // Runs on the capture thread: it only hands the buffer to this object's thread.
    PcmCallback onBuffer = [this, generation](const QByteArray& chunk) {
        QMetaObject::invokeMethod(this, [this, generation, chunk] { appendPcm(generation, chunk); },
                                  Qt::QueuedConnection);
    };
    auto starting = mic->start(std::move(onBuffer), [](bool) {});
    startDetached([](QPointer<PrepRecorder> self, std::shared_ptr<MicrophoneSource> capture, QCoro::Task<bool> pending,
                     Generation forRecording) -> QCoro::Task<> {
        const bool ok = co_await std::move(pending);
        if (!self) {
            if (ok)
                capture->stop();
            co_return;
        }
        self->microphoneStarted(forRecording, capture, ok);
    }, QPointer<PrepRecorder>(this), mic, std::move(starting), generation);
}

void PrepRecorder::microphoneStarted(Generation generation, const std::shared_ptr<MicrophoneSource>& mic, bool ok)
{
    m_startingMics.erase(std::remove(m_startingMics.begin(), m_startingMics.end(), mic), m_startingMics.end());
    if (!wantsMicrophone(generation)) {
        // The memo was stopped, cancelled or replaced while the microphone was starting: nobody
        // takes its buffers any more, so it must not stay open.
        if (ok) {
            qCInfo(lcPrepRecorder) << "microphone came up after its memo had ended; closing it";
            mic->stop();
        }
        return;
    }
    if (ok) {
        m_micRunning = true;
        return;
    }
    qCWarning(lcPrepRecorder) << "microphone did not start";
    m_tickTimer.cancel();
    setPhase(Phase::failed(microphoneUnavailableMessage()));
}

void PrepRecorder::stopMicrophone()
{
    m_mic->stop();
    m_micRunning = false;
}

void PrepRecorder::appendPcm(Generation generation, const QByteArray& chunk)
{
    // Buffers still queued from an earlier recording never reach this one.
    if (generation != m_generation)
        return;
    const qsizetype frames = chunk.size() / 2;
    if (frames == 0)
        return;
    m_pcm.append(chunk.constData(), frames * 2);

    // The peak of at most 33 samples spread over the buffer is enough for a level meter.
    const qsizetype step = frames >= 32 ? frames / 32 : 1;
    qint32 peak = 0;
    for (qsizetype i = 0; i < frames; i += step)
        peak = std::max(peak, std::abs(static_cast<qint32>(sampleAt(chunk, i))));
    const float loudness = std::min(static_cast<float>(peak) / 32000.0f, 1.0f);
    setLevel(loudness * 0.4f + m_level * 0.6f);
}

void PrepRecorder::scheduleTick()
{
    // Each tick is due on the next whole second after the start, so late ticks never drift.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(m_clock->steadyNow() - *m_startedAt);
    const SteadyTime due = *m_startedAt + elapsed + std::chrono::seconds(1);
    const Milliseconds delay =
        std::max(Milliseconds(0), std::chrono::ceil<Milliseconds>(due - m_clock->steadyNow()));
    m_tickTimer.start(delay, [this] { tick(); });
}

void PrepRecorder::tick()
{
    if (!m_startedAt)
        return;
    setElapsedSeconds(std::chrono::duration_cast<std::chrono::seconds>(m_clock->steadyNow() - *m_startedAt).count());
    if (m_elapsedSeconds >= m_maxSeconds && !m_capReached) {
        qCInfo(lcPrepRecorder) << "PrepRecorder hit max duration, auto-stopping mic";
        stopMicrophone();
        m_tickTimer.cancel();
        setCapReached(true);
        return;
    }
    scheduleTick();
}

void PrepRecorder::stopAndTranscribe()
{
    if (!m_phase.is(Phase::Kind::Recording))
        return;
    stopMicrophone();
    m_tickTimer.cancel();
    setPhase(Phase::transcribing());

    const Generation generation = m_generation;
    const PrepTranscriptionSettings settings = m_settings();
    const ProxyRoute route = ProxyRoute::forKey(settings.deepgramKey);
    QMetaObject::invokeMethod(
        this,
        [this, pcm = m_pcm, settings, route, generation] {
            startDetached([](QPointer<PrepRecorder> self, std::shared_ptr<VoiceMemoRequest> request, QByteArray memo,
                             PrepTranscriptionSettings use, ProxyRoute cloudRoute,
                             Generation forRecording) -> QCoro::Task<> {
                Result<QString> text = QString();
                if (use.mode == TranscriptionMode::Deepgram && use.deepgramKeyProblem) {
                    qCWarning(lcPrepRecorder).noquote() << "memo not sent:" << *use.deepgramKeyProblem;
                    text = Error{QString::fromLatin1(kErrorDomain), VoiceMemoRequest::KeyRefused,
                                 *use.deepgramKeyProblem};
                } else if (use.mode == TranscriptionMode::Deepgram) {
                    text = co_await request->transcribe(std::move(memo), cloudRoute, use.meetingLanguage);
                } else if (!use.whisperEngine) {
                    text = Error{QString::fromLatin1(kErrorDomain), kNoOnDeviceEngine, noOnDeviceEngineMessage()};
                } else {
                    // One chunk, no language: the engine detects the language itself.
                    text = co_await use.whisperEngine->transcribe(std::move(memo), std::nullopt);
                }
                if (self)
                    self->finishTranscription(forRecording, text);
            }, QPointer<PrepRecorder>(this), m_request, pcm, settings, route, generation);
        },
        Qt::QueuedConnection);
}

void PrepRecorder::finishTranscription(Generation generation, const Result<QString>& text)
{
    // A newer recording owns the phase now; this memo's outcome would overwrite it.
    if (generation != m_generation) {
        qCInfo(lcPrepRecorder) << "transcript of an abandoned memo arrived after a new recording began; dropped";
        return;
    }
    // Both texts may carry what the speech service sent; the sheet shows them and the brief keeps one.
    if (!text) {
        const QString description = text::withoutControlCharacters(text.error().description, true);
        qCWarning(lcPrepRecorder).noquote() << "memo transcription failed:" << description;
        setPhase(Phase::failed(description));
        return;
    }
    const QString transcript = boundedMemo(text::trimmed(text::withoutControlCharacters(*text, true)));
    if (transcript.isEmpty()) {
        setPhase(Phase::failed(noSpeechMessage()));
        return;
    }
    qCInfo(lcPrepRecorder) << "memo transcribed:" << text::characterCount(transcript) << "characters";
    setPhase(Phase::finished(transcript));
}

void PrepRecorder::cancel()
{
    if (m_phase.is(Phase::Kind::Recording) || m_phase.is(Phase::Kind::Transcribing)) {
        stopMicrophone();
        m_tickTimer.cancel();
        m_pcm.clear();
    }
    reset();
}

void PrepRecorder::reset()
{
    setPhase(Phase::idle());
    setLevel(0);
    setElapsedSeconds(0);
    setCapReached(false);
    m_startedAt.reset();
}

} // namespace ostrevane
