/*
 * Gives a shared Whisper model a recogniser interface: transcribe() runs a fresh
 * WhisperTranscriber on a thread-pool thread and turns its UTF-8 texts into RecognitionResults.
 * measureRealTimeFactor() times one synthetic chunk through encoding, language detection and
 * decoding, with one transcriber per speaker running at once. modelNameOf() names a model from its
 * file name, or from its hyperparameters when the file name is generic.
 */
#include "whisper/WhisperRecognizer.h"

#include "whisper/LogMel.h"
#include "whisper/WhisperTranscriber.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace ostrevane {

// A threadsPerCall of zero or less becomes 1.
WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model, int threadsPerCall,
                                     std::optional<double> realTimeFactor, QString modelName, QString modelFile,
                                     std::optional<double> aloneRealTimeFactor)
    : m_model(std::move(model)),
      m_threadsPerCall(std::max(1, threadsPerCall)),
      m_realTimeFactor(realTimeFactor),
      m_modelName(std::move(modelName)),
      m_modelFile(std::move(modelFile)),
      m_aloneRealTimeFactor(aloneRealTimeFactor)
{
}

QString WhisperRecognizer::modelNameOf(const QString& path, const WhisperHParams& h, bool multilingual)
{
    QString name = QFileInfo(path).completeBaseName();
    // For example, "ggml-base.en.bin" gives a complete base name of "ggml-base.en", then
    // "base.en".
    if (name.startsWith(QLatin1String("ggml-")))
        name = name.mid(5);
    // Only an empty name or "model" falls through to guessing the size from the hyperparameters.
    if (name != QLatin1String("model") && !name.isEmpty())
        return name;
    // The published sizes by their width; large-v3 has 128 mel bands, and its turbo form 4 decoder layers.
    QString size;
    switch (h.nAudioState) {
    case 384:
        size = QStringLiteral("tiny");
        break;
    case 512:
        size = QStringLiteral("base");
        break;
    case 768:
        size = QStringLiteral("small");
        break;
    case 1024:
        size = QStringLiteral("medium");
        break;
    case 1280:
        // A width of 1280 with 128 mel bands and 4 text layers gives "large-v3-turbo"; with 80 mel
        // bands it gives "large".
        size = h.nMels != 128 ? QStringLiteral("large") : h.nTextLayer == 4 ? QStringLiteral("large-v3-turbo")
                                                                             : QStringLiteral("large-v3");
        break;
    default:
        // An unknown width gives an empty name, with no ".en" added.
        return {};
    }
    if (!multilingual)
        size += QStringLiteral(".en");
    return size;
}

double WhisperRecognizer::measureRealTimeFactor(const std::shared_ptr<const WhisperModel>& model, int threadsPerCall,
                                                int speakers)
{
    // Four seconds at 16 kHz is 64000 samples.
    constexpr int kChunkSamples = 4 * 16000;
    constexpr int kDecoderSteps = 24;
    std::vector<float> chunk(kChunkSamples);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = 0.2f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0));
    std::vector<std::unique_ptr<WhisperTranscriber>> transcribers;
    for (int s = 0; s < speakers; ++s)
        transcribers.push_back(std::make_unique<WhisperTranscriber>(model, threadsPerCall));
    auto transcribeChunk = [&](WhisperTranscriber& transcriber) {
        const LogMel mel = LogMel::compute(chunk.data(), chunk.size(), LogMel::kWindowSamples,
                                           model->melFilters().data(), model->hparams().nMels);
        transcriber.inference().encode(mel.window(0, mel.nFrames - LogMel::kWindowFrames));
        const int language = transcriber.detectLanguage();
        // End-of-text is never chosen, so that every device is timed over the same steps.
        transcriber.decodeWindow(transcriber.prompt(language, DecodingOptions::Task::Transcribe), 0.0f, kDecoderSteps,
                                 5, true);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::thread> others;
    // The caller runs speaker 0 and speakers−1 threads run the rest, so the timing includes their
    // contention; speakers must be at least 1.
    for (int s = 1; s < speakers; ++s)
        others.emplace_back([&, s] { transcribeChunk(*transcribers[size_t(s)]); });
    transcribeChunk(*transcribers[0]);
    for (std::thread& other : others)
        other.join();
    // Wall time divided by the 4 s of audio: a run taking 2 s gives 0.5.
    return double(elapsed.nsecsElapsed()) / 1e9 / (double(kChunkSamples) / 16000.0);
}

QCoro::Task<Result<std::vector<RecognitionResult>>> WhisperRecognizer::transcribe(std::vector<float> samples,
                                                                                  DecodingOptions options)
{
    // The model pointer and thread count are copied so that the pool's lambda never reads members
    // of this object.
    auto model = m_model;
    const int threads = m_threadsPerCall;
    QFuture<Result<std::vector<RecognitionResult>>> future =
        QtConcurrent::run([model, threads, samples = std::move(samples), options]() {
        // Each call builds its own transcriber, so concurrent calls share only the model.
        WhisperTranscriber transcriber(model, threads);
        auto texts = transcriber.transcribe(samples, options);
        if (!texts)
            return Result<std::vector<RecognitionResult>>(texts.error());
        std::vector<RecognitionResult> results;
        for (const std::string& text : *texts)
            results.push_back(RecognitionResult{QString::fromUtf8(text.data(), qsizetype(text.size()))});
        return Result<std::vector<RecognitionResult>>(std::move(results));
    });
    // Suspends the coroutine until the pool thread finishes, without blocking the caller's thread.
    co_await future;
    co_return future.result();
}

} // namespace ostrevane
