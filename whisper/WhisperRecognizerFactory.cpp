/*
 * Builds a WhisperRecognizer in one coroutine. It locates the model file or, when download
 * settings were given, fetches it, then loads the model on the thread pool, times the device there
 * too, and wraps the model together with those timings. The thread count fixed in the constructor
 * is used both for timing and for the recognizer, so the measured factor matches what
 * transcription will use. With no count given, a single-core device still gets 1 thread, because
 * half of 1 is 0 before the clamp raises it.
 */
#include "whisper/WhisperRecognizerFactory.h"

#include "platform/Logging.h"
#include "whisper/WhisperModelLocation.h"
#include "whisper/WhisperRecognizer.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcWhisperFactory, "WhisperRecognizer")

WhisperRecognizerFactory::WhisperRecognizerFactory(int threadsPerCall, std::optional<WhisperModelDownloadSettings> download,
                                                   WhisperModelDownloader::Progress onDownloadProgress)
    : m_threadsPerCall(threadsPerCall > 0 ? threadsPerCall : std::clamp(QThread::idealThreadCount() / 2, 1, 4))
    , m_onDownloadProgress(std::move(onDownloadProgress))
{
    if (download)
        m_downloader = std::make_unique<WhisperModelDownloader>(std::move(*download));
}

WhisperRecognizerFactory::~WhisperRecognizerFactory() = default;

QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> WhisperRecognizerFactory::create(SpeechRecognizerConfig config)
{
    // Plain values across the suspension: g++ 12 mishandles some temporaries kept alive over it.
    QString path;
    {
        Result<QString> found = WhisperModelLocation::find(config);
        if (found)
            path = *found;
        else if (!m_downloader)
            co_return Result<std::shared_ptr<SpeechRecognizer>>(found.error());
    }
    // An empty path here means the search failed while a downloader exists; without a downloader
    // the coroutine has already returned, so m_downloader is never null below.
    if (path.isEmpty()) {
        qCInfo(lcWhisperFactory) << "no speech model found; downloading it (about 1.5 GB, once)";
        // A callback passed with the config takes precedence over the one given to the factory.
        WhisperModelDownloader::Progress progress =
            config.onDownloadProgress ? WhisperModelDownloader::Progress(config.onDownloadProgress) : m_onDownloadProgress;
        Result<QString> fetched = co_await m_downloader->ensure(std::move(progress));
        if (!fetched)
            co_return Result<std::shared_ptr<SpeechRecognizer>>(fetched.error());
        path = *fetched;
    }
    qCInfo(lcWhisperFactory) << "loading" << path;
    // The lambda captures its own copy of the path, so the pool task does not depend on the
    // coroutine frame while it loads.
    QFuture<Result<std::shared_ptr<const WhisperModel>>> loading =
        QtConcurrent::run([path] { return WhisperModel::shared(path); });
    co_await loading;
    Result<std::shared_ptr<const WhisperModel>> loaded = loading.result();
    if (!loaded)
        co_return Result<std::shared_ptr<SpeechRecognizer>>(loaded.error());
    // What the device can do, measured once per load: the status tells the user when two speakers
    // cannot be transcribed as fast as they speak. One speaker alone is timed too: a stop's backlog
    // ends with calls alone, and how much two calls slow each other depends on the device.
    std::shared_ptr<const WhisperModel> model = *loaded;
    const int threads = m_threadsPerCall;
    // Both timings run in one pool task, one after the other, so the two-speaker and one-speaker
    // measurements never compete with each other for cores.
    QFuture<std::pair<double, double>> measuring = QtConcurrent::run([model, threads] {
        const double twoAtOnce = WhisperRecognizer::measureRealTimeFactor(model, threads, 2);
        return std::pair{twoAtOnce, WhisperRecognizer::measureRealTimeFactor(model, threads, 1)};
    });
    co_await measuring;
    const auto [realTimeFactor, aloneRealTimeFactor] = measuring.result();
    // Multiplying by 4 turns the factor into seconds per 4 s chunk: a factor of 0.5 logs 2.00 s.
    qCInfo(lcWhisperFactory).noquote()
        << QStringLiteral("two speakers at once on %1 threads each run at %2× real time (one 4 s chunk in %3 s); "
                          "one alone at %4× real time")
               .arg(threads)
               .arg(realTimeFactor, 0, 'f', 2)
               .arg(realTimeFactor * 4.0, 0, 'f', 2)
               .arg(aloneRealTimeFactor, 0, 'f', 2);
    // The name is read from the model before the next statement moves the model into the
    // recognizer, so these two steps cannot be swapped.
    const QString name = WhisperRecognizer::modelNameOf(path, model->hparams(), model->special().multilingual);
    std::shared_ptr<SpeechRecognizer> recognizer = std::make_shared<WhisperRecognizer>(
        std::move(model), m_threadsPerCall, realTimeFactor, name, path, aloneRealTimeFactor);
    co_return Result<std::shared_ptr<SpeechRecognizer>>(std::move(recognizer));
}

} // namespace ostrevane
