#pragma once

#include "platform/SpeechRecognizer.h"
#include "whisper/WhisperModel.h"

#include <memory>

namespace ostrevane {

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

} // namespace ostrevane
