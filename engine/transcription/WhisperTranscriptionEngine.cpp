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
    m_pendingBytes[speaker] = buffer.size();
    while (buffer.size() >= m_chunkBytes) {
        QByteArray chunk = buffer.left(m_chunkBytes);
        buffer.remove(0, m_chunkBytes);
        co_await transcribe(std::move(chunk), speaker);
        m_pendingBytes[speaker] = buffer.size();
    }
    m_buffers[speaker] = buffer;
}

qint64 WhisperTranscriptionEngine::pendingAudioMs() const
{
    qint64 bytes = 0;
    for (const auto& [speaker, pending] : m_pendingBytes)
        bytes += pending;
    return bytes * 1000 / (qint64(m_sampleRateHz) * 2);
}

qint64 WhisperTranscriptionEngine::backlogTimeMs(qint64 queuedAudioMs) const
{
    const double secondsPerAudioSecond = m_whisper->secondsPerAudioSecond().value_or(1.0);
    const double bytesPerSecond = double(m_sampleRateHz) * 2.0;
    const double queuedShareSeconds = double(queuedAudioMs) / 1000.0 / double(std::max<std::size_t>(1, m_pendingBytes.size()));
    const SteadyTime now = m_whisper->clock().steadyNow();
    double longestSeconds = m_pendingBytes.empty() ? secondsPerAudioSecond * queuedShareSeconds : 0.0;
    for (const auto& [speaker, pending] : m_pendingBytes) {
        const double audioSeconds = double(pending) / bytesPerSecond + queuedShareSeconds;
        double seconds = secondsPerAudioSecond * audioSeconds;
        if (const auto since = m_inFlightSince.find(speaker); since != m_inFlightSince.end())
            seconds -= std::chrono::duration<double>(now - since->second).count();
        longestSeconds = std::max(longestSeconds, seconds);
    }
    return qint64(std::ceil(std::max(0.0, longestSeconds) * 1000.0));
}

QCoro::Task<> WhisperTranscriptionEngine::finish()
{
    std::map<Speaker, QByteArray> rests;
    rests.swap(m_buffers);
    for (auto& [speaker, rest] : rests) {
        if (!rest.isEmpty())
            co_await transcribe(std::move(rest), speaker);
        m_pendingBytes[speaker] = 0;
    }
}

QCoro::Task<> WhisperTranscriptionEngine::transcribe(QByteArray chunk, Speaker speaker)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const std::shared_ptr<LocalWhisperEngine> whisper = m_whisper;
    m_inFlightSince[speaker] = whisper->clock().steadyNow();
    Result<QString> result = co_await whisper->transcribe(std::move(chunk), m_language);
    m_inFlightSince.erase(speaker);
    if (!result) {
        qCCritical(lcWhisperTranscription).noquote() << "Whisper transcribe failed:" << result.error().description;
        if (m_onError)
            m_onError(QStringLiteral("Whisper: ") + result.error().description);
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
