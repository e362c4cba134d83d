#pragma once

#include "platform/SpeechRecognizer.h"
#include "whisper/WhisperInference.h"
#include "whisper/WhisperModel.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ostrevane {

// One decoding pass over a window.
struct WhisperDecodeResult {
    std::vector<int> tokens; // sampled tokens, end-of-text left out
    float temperature = 0.0f;
    double sumLogProb = 0.0;
    double avgLogProb = 0.0;
    double firstTokenLogProb = 0.0;
    double noSpeechProb = 0.0;
    double compressionRatio = 0.0;
    std::string text; // UTF-8 bytes of the text tokens
};

// What one transcription did, for tests and logs.
struct WhisperTranscriptionStats {
    int windows = 0;
    int decodePasses = 0;
    int skippedWindows = 0;
    int language = -1; // language token used, -1 for none
};

// Whisper's transcription loop for one caller: 30 s windows over the log-mel, language
// detection, greedy decoding with temperature fallback and the quality thresholds.
class WhisperTranscriber {
public:
    WhisperTranscriber(std::shared_ptr<const WhisperModel> model, int threads);

    // One text per window, in order (windows judged to hold no speech give an empty text).
    Result<std::vector<std::string>> transcribe(const std::vector<float>& samples, const DecodingOptions& options);
    const WhisperTranscriptionStats& stats() const { return m_stats; }

    // The steps, exposed for tests and the benchmark.
    WhisperInference& inference() { return m_inference; }
    int detectLanguage(); // after inference().encode()
    std::vector<int> prompt(int languageToken, DecodingOptions::Task task) const;
    // `maxTokens` bounds the tokens sampled; with `ignoreEnd` end-of-text is never chosen
    // (used to time a fixed number of steps).
    WhisperDecodeResult decodeWindow(const std::vector<int>& prompt, float temperature, int maxTokens, int topK,
                                     bool ignoreEnd = false);
    std::string text(const std::vector<int>& tokens) const;
    const std::vector<int>& suppressedTokens() const { return m_suppressed; }

private:
    std::shared_ptr<const WhisperModel> m_model;
    WhisperInference m_inference;
    std::vector<int> m_suppressed;
    std::vector<int> m_blank; // suppressed at the first step only
    std::mt19937 m_random{20240930u};
    WhisperTranscriptionStats m_stats;
};

// len(text) / len(zlib-compressed text); 0 for an empty text.
double compressionRatio(const std::string& text);

} // namespace ostrevane
