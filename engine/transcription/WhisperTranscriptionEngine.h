#pragma once

#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/TranscriptionEngine.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrevane {

// The on-device transcription engine of one session: collects each speaker's PCM, cuts it into
// fixed 4-second chunks (no overlap) and transcribes each through the shared LocalWhisperEngine.
class WhisperTranscriptionEngine final : public TranscriptionEngine {
public:
    using UtteranceCallback = std::function<void(Speaker, const QString&)>;
    using ErrorCallback = std::function<void(const QString&)>;

    WhisperTranscriptionEngine(std::shared_ptr<LocalWhisperEngine> whisper, std::optional<QString> language,
                               UtteranceCallback onUtterance, ErrorCallback onError, double chunkSeconds = 4.0,
                               int sampleRateHz = 16000);

    QCoro::Task<> feed(Speaker speaker, QByteArray pcm) override;
    QCoro::Task<> finish() override;
    // Each speaker's buffer and the chunk in flight.
    qint64 pendingAudioMs() const override;
    // At what the latest chunks cost: each speaker's pending audio, with an even share of what is still
    // queued, less what its chunk in flight has already taken; the speakers run side by side, so the longer
    // of the two.
    qint64 backlogTimeMs(qint64 queuedAudioMs) const override;

    qsizetype chunkBytes() const { return m_chunkBytes; }
    qsizetype bufferedBytes(Speaker speaker) const;

private:
    QCoro::Task<> transcribe(QByteArray chunk, Speaker speaker);

    const std::shared_ptr<LocalWhisperEngine> m_whisper;
    std::optional<QString> m_language;
    UtteranceCallback m_onUtterance;
    ErrorCallback m_onError;
    std::map<Speaker, QByteArray> m_buffers;
    std::map<Speaker, qsizetype> m_pendingBytes; // the buffer a feed works on, with its chunk in flight
    std::map<Speaker, SteadyTime> m_inFlightSince; // when each speaker's chunk in flight was handed over
    double m_chunkSeconds;
    int m_sampleRateHz;
    qsizetype m_chunkBytes;
};

} // namespace ostrevane
