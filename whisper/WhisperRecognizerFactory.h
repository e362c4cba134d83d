#pragma once

#include "platform/SpeechRecognizer.h"

namespace ostrevane {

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
