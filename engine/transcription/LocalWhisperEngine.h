#pragma once

#include "engine/transcription/ModelStatus.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/SpeechRecognizer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ostrevane {

// The process's one on-device speech model: loads it once, reports its status, and turns chunks of
// canonical PCM into trimmed text. Lives on the GUI loop; the recognizer does its work elsewhere.
// Always owned by a shared_ptr (make it with std::make_shared): a load holds the engine until it ends,
// and the engine holds the factory its load runs in.
class LocalWhisperEngine : public std::enable_shared_from_this<LocalWhisperEngine> {
public:
    static constexpr char kModelName[] = "openai_whisper-large-v3-v20240930_turbo";
    static constexpr char kBundledModelFolder[] = "Resources/Models/openai_whisper-large-v3-v20240930_turbo";
    static constexpr char kBundledTokenizerFolder[] = "Resources/Tokenizer/whisper-large-v3";

    using StatusCallback = std::function<void(const ModelStatus&)>;

    // `resourceFolder` is the program's resource folder, when it has one; `clock` (which must outlive the
    // engine) times each transcription.
    LocalWhisperEngine(std::shared_ptr<SpeechRecognizerFactory> factory, std::optional<QString> resourceFolder,
                       StatusCallback onStatusChange, Clock& clock = Clock::system());

    // Loads the model; does nothing once a load has succeeded. Never fails: the status says how it went.
    QCoro::Task<> load();

    // The trimmed text of one chunk (16 kHz mono s16le), possibly empty. No language: detect it.
    QCoro::Task<Result<QString>> transcribe(QByteArray pcm, std::optional<QString> language);

    // Progress of a model download made while loading (the speech engine's factory reports it):
    // the status stays loading, its message says how far the download has come. Ignored unless
    // a load is under way.
    void reportDownloadProgress(qint64 receivedBytes, qint64 totalBytes);

    const ModelStatus& currentStatus() const { return m_currentStatus; }
    bool isLoaded() const { return m_pipe != nullptr; }
    // The name of the model that was loaded ("large-v3-turbo", "small"); empty before a load, or when the
    // recognizer cannot tell.
    QString loadedModelName() const;
    // Wall seconds a transcription takes per second of its audio, as the latest chunks really took (speakers
    // transcribed side by side), else as measured at load; nothing when neither is known. The speed note of
    // the ready status follows it.
    std::optional<double> secondsPerAudioSecond() const;
    Clock& clock() const { return m_clock; }
    // Grows with every load and every chunk whose cost is noted: each time secondsPerAudioSecond(),
    // aloneSecondsPerAudioSecond() or besideSecondsPerAudioSecond() may have changed.
    quint64 costMeasurements() const { return m_costMeasurements; }

    // Calls under way at once share the device: each of two takes up to twice as long as one alone, as the
    // processor allows. What a chunk costs, as the latest ones took that ran alone, or beside another call all
    // along (a call that was both for long says neither); nothing before one was timed since the load.
    std::optional<double> aloneSecondsPerAudioSecond() const;
    std::optional<double> besideSecondsPerAudioSecond() const;
    // What a call alone took for one beside another's when the load timed both; nothing when it did not.
    std::optional<double> aloneShareAtLoad() const;
    // How the device spent the time from `since` to now: with one call under way, or with more at once.
    struct DeviceTime {
        double aloneSeconds = 0;
        double sharedSeconds = 0;
    };
    DeviceTime deviceTimeSince(SteadyTime since) const;

    // The length of the chunks a live session transcribes, and the load times: the costs noted are theirs.
    static constexpr double kChunkSeconds = 4.0;
    // The chunks whose cost is averaged, and how many must have been timed before they correct the note of
    // the load's measurement.
    static constexpr std::size_t kCostWindowChunks = 6;
    static constexpr std::size_t kChunksBeforeCorrecting = 2;

    static std::vector<float> pcm16ToFloats(const QByteArray& bytes);
    // What the ready status says of a recognizer's measured speed: nothing when two speakers keep
    // up with live speech (or nothing was measured), else the plain truth and what helps.
    static QString speedNote(std::optional<double> realTimeFactor);

private:
    void report(ModelStatus status);
    void noteCost(double wallSeconds, double audioSeconds, DeviceTime spent);
    void callBegins(SteadyTime at);
    void callEnds(SteadyTime startedAt, SteadyTime at);

    const std::shared_ptr<SpeechRecognizerFactory> m_factory;
    std::optional<QString> m_resourceFolder;
    StatusCallback m_onStatusChange;
    std::shared_ptr<SpeechRecognizer> m_pipe;
    ModelStatus m_currentStatus;
    Clock& m_clock;
    std::deque<double> m_recentCosts; // seconds per audio second of the latest chunks, oldest first
    std::deque<double> m_aloneCosts;  // the same, of the latest chunks that had the device to themselves
    std::deque<double> m_besideCosts; // and of those that shared it all along
    quint64 m_costMeasurements = 0;
    // When each call under way began, and how many were under way from when on: from the start of the oldest
    // call under way, the count in force then first.
    std::multiset<SteadyTime> m_callStarts;
    std::deque<std::pair<SteadyTime, int>> m_callsUnderWay;
};

} // namespace ostrevane
