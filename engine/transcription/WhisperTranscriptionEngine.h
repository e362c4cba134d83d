#pragma once

#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/TranscriptionEngine.h"
#include "platform/Error.h"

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
    // The recognizer's failure, its description worded for the user.
    using ErrorCallback = std::function<void(const Error&)>;

    WhisperTranscriptionEngine(std::shared_ptr<LocalWhisperEngine> whisper, std::optional<QString> language,
                               UtteranceCallback onUtterance, ErrorCallback onError,
                               double chunkSeconds = LocalWhisperEngine::kChunkSeconds,
                               int sampleRateHz = 16000);

    QCoro::Task<> feed(Speaker speaker, QByteArray pcm) override;
    QCoro::Task<> finish() override;
    // Each speaker's buffer and the chunk in flight.
    qint64 pendingAudioMs() const override;
    // At what the latest chunks cost, alone on the device or beside the other speaker's: each speaker's chunk
    // in flight for what is left of it, then the speaker's whole chunks, the two speakers side by side while
    // both have some and the longer run alone; then the rests, one after the other, each as long as a whole
    // chunk alone (the model runs over a whole window, however short the audio).
    qint64 backlogTimeMs(const QueuedAudio& queuedAudioMs) const override;
    quint64 speedMeasurements() const override { return m_whisper->costMeasurements(); }

    qsizetype chunkBytes() const { return m_chunkBytes; }
    qsizetype bufferedBytes(Speaker speaker) const;

private:
    QCoro::Task<> transcribe(QByteArray chunk, Speaker speaker);

    const std::shared_ptr<LocalWhisperEngine> m_whisper;
    std::optional<QString> m_language;
    UtteranceCallback m_onUtterance;
    ErrorCallback m_onError;
    std::map<Speaker, QByteArray> m_buffers;
    // Fed and not yet handed to the recognizer: the buffer a feed works on, or a rest finish() has yet to reach.
    std::map<Speaker, qsizetype> m_heldBytes;
    struct InFlight {
        SteadyTime since;
        qsizetype bytes = 0;
    };
    std::map<Speaker, InFlight> m_inFlight; // each speaker's call of the recognizer under way
    bool m_finishing = false;               // finish() has taken the rests
    double m_chunkSeconds;
    int m_sampleRateHz;
    qsizetype m_chunkBytes;
};

} // namespace ostrevane
