#include "engine/transcription/WhisperTranscriptionEngine.h"

#include "platform/Logging.h"
#include "platform/Text.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <vector>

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
    // A call beside the other speaker's shares the device with it; a call alone has it to itself. Until a
    // call of each kind has been timed, the other is taken to cost what the load found the two to cost apart,
    // else twice as fast alone, as when the processor is what both wait for.
    const std::optional<double> alone = m_whisper->aloneSecondsPerAudioSecond();
    const std::optional<double> beside = m_whisper->besideSecondsPerAudioSecond();
    const double aloneShare = m_whisper->aloneShareAtLoad().value_or(0.5);
    const double besideCall =
        (beside ? *beside : alone ? *alone / aloneShare : m_whisper->secondsPerAudioSecond().value_or(1.0))
        * m_chunkSeconds;
    const double aloneCall = alone ? *alone * m_chunkSeconds : besideCall * aloneShare;

    std::map<Speaker, qint64> heldBytes(m_heldBytes.begin(), m_heldBytes.end());
    for (const auto& [speaker, ms] : queuedAudioMs)
        heldBytes[speaker] += ms * qint64(m_sampleRateHz) * 2 / 1000;
    for (const auto& [speaker, call] : m_inFlight)
        heldBytes.try_emplace(speaker, 0);

    // In calls: each speaker's whole chunks, the one in flight for what is left of it, and the rests.
    std::vector<double> chunkCalls;
    double restCalls = 0.0;
    for (const auto& [speaker, held] : heldBytes) {
        double inFlight = 0.0;
        if (const auto call = m_inFlight.find(speaker); call != m_inFlight.end()) {
            const LocalWhisperEngine::DeviceTime spent = m_whisper->deviceTimeSince(call->second.since);
            const double done = spent.aloneSeconds / std::max(aloneCall, 1e-9)
                + spent.sharedSeconds / std::max(besideCall, 1e-9);
            inFlight = std::max(0.0, 1.0 - done);
        }
        if (m_finishing) {
            // finish() transcribes the rests one after the other.
            restCalls += inFlight + (held > 0 ? 1.0 : 0.0);
            continue;
        }
        chunkCalls.push_back(inFlight + double(held / m_chunkBytes));
        if (held % m_chunkBytes > 0)
            restCalls += 1.0;
    }
    // The speakers' chunks go side by side while both have some; the longer run ends alone; then the rests,
    // each a call of its own however short (the model runs over a whole window).
    double seconds = restCalls * aloneCall;
    if (chunkCalls.size() >= 2) {
        const double together = std::min(chunkCalls[0], chunkCalls[1]);
        seconds += together * besideCall + (chunkCalls[0] + chunkCalls[1] - 2.0 * together) * aloneCall;
    } else if (!chunkCalls.empty()) {
        seconds += chunkCalls[0] * aloneCall;
    }
    return qint64(std::ceil(seconds * 1000.0));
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
