#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

#include <functional>

#include <memory>
#include <optional>
#include <vector>

namespace ostrevane {

// What the program asks of an on-device speech recognizer: a model to load once, then
// transcription of 16 kHz mono float samples (range -1 to 1) with Whisper's decoding options.

struct SpeechRecognizerConfig {
    QString modelName;       // e.g. "openai_whisper-large-v3-v20240930_turbo"
    QString modelFolder;     // empty: let the recognizer look in its own places
    QString tokenizerFolder; // empty: not set
    // Hears how far a first-run download of the model has come (bytes received, total or -1), on
    // the thread that asked for the recognizer.
    std::function<void(qint64 receivedBytes, qint64 totalBytes)> onDownloadProgress = {};
};

struct DecodingOptions {
    enum class Task { Transcribe, Translate };
    Task task = Task::Transcribe;
    std::optional<QString> language; // none: detect
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    // Whisper's standard defaults.
    float temperature = 0.0f;
    int temperatureFallbackCount = 5;
    float temperatureIncrementOnFallback = 0.2f;
    int sampleLength = 224;
    int topK = 5;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
};

struct RecognitionResult {
    QString text;
};

// A loaded recognizer. transcribe() never blocks the calling loop (the work runs on the worker
// pool) and may be called again before an earlier call finished; each call gets its own text.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual QCoro::Task<Result<std::vector<RecognitionResult>>> transcribe(std::vector<float> samples,
                                                                           DecodingOptions options) = 0;
    // Wall seconds per second of audio with two speakers transcribed at once, as measured when the
    // recognizer was made; above 1 a live session falls behind. None when not measured.
    virtual std::optional<double> realTimeFactor() const { return std::nullopt; }
    // The same with one speaker alone: how much two calls at once slow each other down on this device.
    virtual std::optional<double> aloneRealTimeFactor() const { return std::nullopt; }
    // The model's name as the user knows it ("large-v3-turbo", "small"); empty when unknown.
    virtual QString modelName() const { return {}; }
    // The file the model was read from; empty when unknown.
    virtual QString modelFile() const { return {}; }
};

// Makes recognizers. create() may take long; it fails with a user-readable description.
class SpeechRecognizerFactory {
public:
    virtual ~SpeechRecognizerFactory() = default;
    virtual QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) = 0;
};

} // namespace ostrevane
