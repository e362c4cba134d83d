#include "whisper/WhisperRecognizer.h"

#include "whisper/WhisperTranscriber.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>

namespace ostrevane {

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model, int threadsPerCall)
    : m_model(std::move(model)), m_threadsPerCall(std::max(1, threadsPerCall))
{
}

QCoro::Task<Result<std::vector<RecognitionResult>>> WhisperRecognizer::transcribe(std::vector<float> samples,
                                                                                  DecodingOptions options)
{
    auto model = m_model;
    const int threads = m_threadsPerCall;
    QFuture<Result<std::vector<RecognitionResult>>> future =
        QtConcurrent::run([model, threads, samples = std::move(samples), options]() {
        WhisperTranscriber transcriber(model, threads);
        auto texts = transcriber.transcribe(samples, options);
        if (!texts)
            return Result<std::vector<RecognitionResult>>(texts.error());
        std::vector<RecognitionResult> results;
        for (const std::string& text : *texts)
            results.push_back(RecognitionResult{QString::fromUtf8(text.data(), qsizetype(text.size()))});
        return Result<std::vector<RecognitionResult>>(std::move(results));
    });
    co_await future;
    co_return future.result();
}

} // namespace ostrevane
