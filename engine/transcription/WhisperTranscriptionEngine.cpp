#include "engine/transcription/WhisperTranscriptionEngine.h"

#include "platform/Logging.h"
#include "platform/Text.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

OSTREVANE_LOGGING_CATEGORY(lcWhisperTranscription, "WhisperTranscriptionEngine")

namespace ostrevane {

WhisperTranscriptionEngine::WhisperTranscriptionEngine(std::shared_ptr<LocalWhisperEngine> whisper,
                                                       std::optional<QString> language,
                                                       UtteranceCallback onUtterance, ErrorCallback onError,
                                                       double chunkSeconds, int sampleRateHz)
    : m_whisper(std::move(whisper)),
      m_language(std::move(language)),
      m_onUtterance(std::move(onUtterance)),
      m_onError(std::move(onError)),
      m_chunkSeconds(chunkSeconds),
      m_sampleRateHz(sampleRateHz),
      m_chunkBytes(static_cast<qsizetype>(chunkSeconds * sampleRateHz) * 2)
{
    qCInfo(lcWhisperTranscription).noquote()
        << QString::asprintf("WhisperTranscriptionEngine init (chunkSeconds=%f)", m_chunkSeconds);
}

qsizetype WhisperTranscriptionEngine::bufferedBytes(Speaker speaker) const
{
    const auto it = m_buffers.find(speaker);
    return it == m_buffers.end() ? 0 : it->second.size();
}

QCoro::Task<> WhisperTranscriptionEngine::feed(Speaker speaker, QByteArray pcm)
{
    // Work on a copy and store the rest back at the end: the other speaker's feed may run while
    // this one waits for a transcription.
    QByteArray buffer = m_buffers[speaker];
    buffer.append(pcm);
    m_heldBytes[speaker] = buffer.size();
    while (buffer.size() >= m_chunkBytes) {
        QByteArray chunk = buffer.left(m_chunkBytes);
        buffer.remove(0, m_chunkBytes);
        m_heldBytes[speaker] = buffer.size();
        co_await transcribe(std::move(chunk), speaker);
    }
    m_buffers[speaker] = buffer;
}

qint64 WhisperTranscriptionEngine::pendingAudioMs() const
{
    qint64 bytes = 0;
    for (const auto& [speaker, held] : m_heldBytes)
        bytes += held;
    for (const auto& [speaker, call] : m_inFlight)
        bytes += call.bytes;
    return bytes * 1000 / (qint64(m_sampleRateHz) * 2);
}

qint64 WhisperTranscriptionEngine::backlogTimeMs(const QueuedAudio& queuedAudioMs) const
{
    const double callSeconds = m_whisper->secondsPerAudioSecond().value_or(1.0) * m_chunkSeconds;
    const SteadyTime now = m_whisper->clock().steadyNow();
    std::map<Speaker, qint64> heldBytes(m_heldBytes.begin(), m_heldBytes.end());
    for (const auto& [speaker, ms] : queuedAudioMs)
        heldBytes[speaker] += ms * qint64(m_sampleRateHz) * 2 / 1000;
    for (const auto& [speaker, call] : m_inFlight)
        heldBytes.try_emplace(speaker, 0);

    double sideBySide = 0.0; // the longer of the speakers' runs of whole chunks
    double oneByOne = 0.0;   // what runs after them, or alone: the rests, and a rest in flight
    for (const auto& [speaker, held] : heldBytes) {
        double inFlight = 0.0;
        if (const auto call = m_inFlight.find(speaker); call != m_inFlight.end())
            inFlight = std::max(0.0, callSeconds - std::chrono::duration<double>(now - call->second.since).count());
        if (m_finishing) {
            oneByOne += inFlight + (held > 0 ? callSeconds : 0.0);
            continue;
        }
        sideBySide = std::max(sideBySide, inFlight + double(held / m_chunkBytes) * callSeconds);
        if (held % m_chunkBytes > 0)
            oneByOne += callSeconds;
    }
    return qint64(std::ceil((sideBySide + oneByOne) * 1000.0));
}

QCoro::Task<> WhisperTranscriptionEngine::finish()
{
    m_finishing = true;
    std::map<Speaker, QByteArray> rests;
    rests.swap(m_buffers);
    for (auto& [speaker, rest] : rests) {
        m_heldBytes[speaker] = 0;
        if (!rest.isEmpty())
            co_await transcribe(std::move(rest), speaker);
    }
    m_heldBytes.clear();
}

QCoro::Task<> WhisperTranscriptionEngine::transcribe(QByteArray chunk, Speaker speaker)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const std::shared_ptr<LocalWhisperEngine> whisper = m_whisper;
    m_inFlight[speaker] = InFlight{whisper->clock().steadyNow(), chunk.size()};
    Result<QString> result = co_await whisper->transcribe(std::move(chunk), m_language);
    m_inFlight.erase(speaker);
    if (!result) {
        qCCritical(lcWhisperTranscription).noquote() << "Whisper transcribe failed:" << result.error().description;
        if (m_onError)
            m_onError(Error{result.error().domain, result.error().code,
                            QStringLiteral("Whisper: ") + result.error().description});
        co_return;
    }
    qCInfo(lcWhisperTranscription).noquote()
        << QString::asprintf("%s chunk transcribed in %.2fs", qPrintable(rawValue(speaker)),
                             static_cast<double>(elapsed.elapsed()) / 1000.0);
    const QString text = text::trimmed(*result);
    if (!text.isEmpty() && m_onUtterance)
        m_onUtterance(speaker, text);
}

} // namespace ostrevane
