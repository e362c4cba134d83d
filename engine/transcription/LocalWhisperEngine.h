#pragma once

#include "engine/transcription/ModelStatus.h"
#include "platform/Error.h"
#include "platform/SpeechRecognizer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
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

    // `resourceFolder` is the program's resource folder, when it has one.
    LocalWhisperEngine(std::shared_ptr<SpeechRecognizerFactory> factory, std::optional<QString> resourceFolder,
                       StatusCallback onStatusChange);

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

    static std::vector<float> pcm16ToFloats(const QByteArray& bytes);

private:
    void report(ModelStatus status);

    const std::shared_ptr<SpeechRecognizerFactory> m_factory;
    std::optional<QString> m_resourceFolder;
    StatusCallback m_onStatusChange;
    std::shared_ptr<SpeechRecognizer> m_pipe;
    ModelStatus m_currentStatus;
};

} // namespace ostrevane
