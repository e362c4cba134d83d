#pragma once

#include "platform/Error.h"
#include "platform/SpeechRecognizer.h"

#include <QString>
#include <QStringList>

namespace ostrevane {

// The folder of files shipped with the program: <prefix>/share/ostrevane beside the executable's
// bin folder. The speech model and tokenizer come in its Resources/ folder, the same relative
// paths LocalWhisperEngine uses.
QString resourceFolder();
QString bundledModelFolder(const QString& modelName);
QString bundledTokenizerFolder(); // Resources/Tokenizer/whisper-large-v3; the model file carries its own vocabulary

// Where a model is looked for, and which file is taken from a folder.
struct WhisperModelLocation {
    static constexpr const char* kDefaultModelName = "openai_whisper-large-v3-v20240930_turbo";
    static constexpr const char* kFileName = "ggml-model.bin";

    // config.modelFolder (a folder or the model file itself) when set, then the bundled model
    // folder, then the user's data folder Ostrevane/models/<name> and Ostrevane/models.
    static QStringList searchFolders(const SpeechRecognizerConfig& config);
    // ggml-model.bin in the folder, else its one and only *.bin file; empty when neither.
    static QString modelFileIn(const QString& folderOrFile);
    static Result<QString> find(const SpeechRecognizerConfig& config);
};

} // namespace ostrevane
