#pragma once

#include "platform/SpeechRecognizer.h"
#include "platform/whisper/WhisperModel.h"

#include <QStringList>

#include <memory>

namespace ostrevane {

// The folder of files shipped with the program: <prefix>/share/ostrevane beside the executable's
// bin folder. The speech model and tokenizer come in its resources/ folder.
QString resourceFolder();
QString bundledModelFolder(const QString& modelName);
QString bundledTokenizerFolder(); // resources/Tokenizer/whisper-large-v3; the model file carries its own vocabulary

// Where a model is looked for, and which file is taken from a folder.
struct WhisperModelLocation {
    static constexpr const char* kDefaultModelName = "openai_whisper-large-v3-v20240930_turbo";
    static constexpr const char* kFileName = "ggml-model.bin";

    // config.modelFolder (a folder or the model file itself) when set, then the bundled model
    // folder, then the user's data folder Ostrevane/models/<name> and
    // Ostrevane/models.
    static QStringList searchFolders(const SpeechRecognizerConfig& config);
    // ggml-model.bin in the folder, else its one and only *.bin file; empty when neither.
    static QString modelFileIn(const QString& folderOrFile);
    static Result<QString> find(const SpeechRecognizerConfig& config);
};

// Transcribes on the worker pool with a shared model; calls may overlap, each with its own
// working state.
class WhisperRecognizer : public SpeechRecognizer {
public:
    WhisperRecognizer(std::shared_ptr<const WhisperModel> model, int threadsPerCall);
    QCoro::Task<Result<std::vector<RecognitionResult>>> transcribe(std::vector<float> samples,
                                                                   DecodingOptions options) override;

private:
    std::shared_ptr<const WhisperModel> m_model;
    int m_threadsPerCall;
};

// Finds the model file (see WhisperModelLocation) and loads it once per process, off the
// calling thread. config.tokenizerFolder is not needed: the model file carries its vocabulary.
class WhisperRecognizerFactory : public SpeechRecognizerFactory {
public:
    // 0 threads per call: half the cores, at most 4, so two speakers can run side by side.
    explicit WhisperRecognizerFactory(int threadsPerCall = 0);
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) override;

private:
    int m_threadsPerCall;
};

} // namespace ostrevane
