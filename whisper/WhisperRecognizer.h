#pragma once

#include "platform/SpeechRecognizer.h"
#include "whisper/WhisperModel.h"

#include <memory>
#include <optional>

namespace ostrevane {

// Transcribes on the worker pool with a shared model; calls may overlap, each with its own
// working state.
class WhisperRecognizer : public SpeechRecognizer {
public:
    WhisperRecognizer(std::shared_ptr<const WhisperModel> model, int threadsPerCall,
                      std::optional<double> realTimeFactor = std::nullopt, QString modelName = {},
                      QString modelFile = {}, std::optional<double> aloneRealTimeFactor = std::nullopt);
    QCoro::Task<Result<std::vector<RecognitionResult>>> transcribe(std::vector<float> samples,
                                                                   DecodingOptions options) override;
    std::optional<double> realTimeFactor() const override { return m_realTimeFactor; }
    std::optional<double> aloneRealTimeFactor() const override { return m_aloneRealTimeFactor; }
    QString modelName() const override { return m_modelName; }
    QString modelFile() const override { return m_modelFile; }

    // The name the user knows a model file by: the file's own ("ggml-small.en.bin" is "small.en"), else, for a
    // file named only "ggml-model.bin", the published size its dimensions say ("tiny" to "large-v3-turbo"), else
    // nothing.
    static QString modelNameOf(const QString& path, const WhisperHParams& hparams, bool multilingual);

    // Times what a live session asks of the device: `speakers` transcriptions at once, each of a
    // 4 s chunk (its 30 s window through the encoder, language detection and 24 decoder steps,
    // about what 4 s of speech needs) on `threadsPerCall` threads. Wall seconds per second of
    // audio: above 1, live transcription falls behind. Blocks for as long as that takes.
    static double measureRealTimeFactor(const std::shared_ptr<const WhisperModel>& model, int threadsPerCall,
                                        int speakers);

private:
    std::shared_ptr<const WhisperModel> m_model;
    int m_threadsPerCall;
    std::optional<double> m_realTimeFactor;
    QString m_modelName;
    QString m_modelFile;
    std::optional<double> m_aloneRealTimeFactor;
};

} // namespace ostrevane
