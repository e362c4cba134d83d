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

WhisperRecognizerFactory::WhisperRecognizerFactory(int threadsPerCall)
    : m_threadsPerCall(threadsPerCall > 0 ? threadsPerCall : std::clamp(QThread::idealThreadCount() / 2, 1, 4))
{
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> WhisperRecognizerFactory::create(SpeechRecognizerConfig config)
{
    // Plain values across the suspension: g++ 12 mishandles some temporaries kept alive over it.
    QString path;
    {
        Result<QString> found = WhisperModelLocation::find(config);
        if (!found)
            co_return Result<std::shared_ptr<SpeechRecognizer>>(found.error());
        path = *found;
    }
    qCInfo(lcWhisperFactory) << "loading" << path;
    QFuture<Result<std::shared_ptr<const WhisperModel>>> loading =
        QtConcurrent::run([path] { return WhisperModel::shared(path); });
    co_await loading;
    Result<std::shared_ptr<const WhisperModel>> loaded = loading.result();
    if (!loaded)
        co_return Result<std::shared_ptr<SpeechRecognizer>>(loaded.error());
    std::shared_ptr<SpeechRecognizer> recognizer = std::make_shared<WhisperRecognizer>(*loaded, m_threadsPerCall);
    co_return Result<std::shared_ptr<SpeechRecognizer>>(std::move(recognizer));
}

} // namespace ostrevane
