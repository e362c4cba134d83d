/*
 * Finds a Whisper model file in a fixed order of folders, loads it on Qt's worker pool and wraps
 * it in a recognizer whose transcriptions also run on the pool. The factory's create() is the
 * entry point. It calls WhisperModelLocation::find, which walks searchFolders() in order and takes
 * the first folder where modelFileIn() yields a file. It then awaits WhisperModel::shared on a
 * worker thread and hands the loaded model to a new WhisperRecognizer. Each transcribe() call
 * builds its own WhisperTranscriber over the shared model, so overlapping calls share only the
 * model and the thread count.
 */
#include "platform/whisper/WhisperRecognizer.h"

#include "platform/Logging.h"
#include "platform/whisper/WhisperTranscriber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcWhisper, "WhisperRecognizer")

QString resourceFolder()
{
    // The executable's folder is the anchor, so an executable in <prefix>/bin gets
    // <prefix>/share/ostrevane; cleanPath folds away the "..".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ostrevane"));
}

QString bundledModelFolder(const QString& modelName)
{
    return resourceFolder() + QStringLiteral("/resources/Models/") + modelName;
}

QString bundledTokenizerFolder()
{
    return resourceFolder() + QStringLiteral("/resources/Tokenizer/whisper-large-v3");
}

// Earlier entries win, because find() stops at the first folder that yields a file. For example,
// with no modelFolder and the name "x", the list is <share>/resources/Models/x,
// <data>/Ostrevane/models/x, <data>/Ostrevane/models.
QStringList WhisperModelLocation::searchFolders(const SpeechRecognizerConfig& config)
{
    // An empty modelName falls back to the default, and that name picks both the bundled folder
    // and the per-user subfolder.
    const QString name = config.modelName.isEmpty() ? QString::fromLatin1(kDefaultModelName) : config.modelName;
    QStringList folders;
    if (!config.modelFolder.isEmpty())
        folders << config.modelFolder;
    folders << bundledModelFolder(name);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Ostrevane/models");
    folders << data + QLatin1Char('/') + name << data;
    return folders;
}

QString WhisperModelLocation::modelFileIn(const QString& folderOrFile)
{
    const QFileInfo info(folderOrFile);
    // A path naming a file is taken whatever its name or extension, so modelFolder may point
    // straight at a model.
    if (info.isFile())
        return info.absoluteFilePath();
    // A path that does not exist gives the empty string, and the caller moves on to the next
    // folder.
    if (!info.isDir())
        return {};
    const QDir dir(folderOrFile);
    if (QFileInfo(dir.filePath(QString::fromLatin1(kFileName))).isFile())
        return dir.absoluteFilePath(QString::fromLatin1(kFileName));
    const QStringList bins = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
    // Two or more .bin files without a ggml-model.bin give the empty string, so an ambiguous
    // folder is skipped rather than guessed at.
    return bins.size() == 1 ? dir.absoluteFilePath(bins.first()) : QString();
}

Result<QString> WhisperModelLocation::find(const SpeechRecognizerConfig& config)
{
    const QStringList folders = searchFolders(config);
    for (const QString& folder : folders)
        if (QString file = modelFileIn(folder); !file.isEmpty())
            return file;
    // Error code 1, and the message lists every folder that was tried, in search order.
    return Error{QStringLiteral("WhisperRecognizer"), 1,
                 QStringLiteral("No on-device speech model was found. Put a Whisper model in ggml format, named %1 "
                                "(or as the only .bin file), in one of these folders: %2.")
                     .arg(QString::fromLatin1(kFileName), folders.join(QStringLiteral(", ")))};
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model, int threadsPerCall)
    : m_model(std::move(model)), m_threadsPerCall(std::max(1, threadsPerCall))
{
}

QCoro::Task<Result<std::vector<RecognitionResult>>> WhisperRecognizer::transcribe(std::vector<float> samples,
                                                                                  DecodingOptions options)
{
    // The lambda captures the shared_ptr copy, so the model stays alive on the worker even if the
    // recognizer is destroyed mid-call.
    auto model = m_model;
    const int threads = m_threadsPerCall;
    QFuture<Result<std::vector<RecognitionResult>>> future =
        QtConcurrent::run([model, threads, samples = std::move(samples), options]() {
        // A fresh transcriber per call is what lets calls overlap without sharing working state.
        WhisperTranscriber transcriber(model, threads);
        auto texts = transcriber.transcribe(samples, options);
        if (!texts)
            return Result<std::vector<RecognitionResult>>(texts.error());
        std::vector<RecognitionResult> results;
        // Each decoded string becomes one result, in the transcriber's order, read as UTF-8.
        for (const std::string& text : *texts)
            results.push_back(RecognitionResult{QString::fromUtf8(text.data(), qsizetype(text.size()))});
        return Result<std::vector<RecognitionResult>>(std::move(results));
    });
    // The coroutine suspends here without blocking the calling thread and resumes once the worker
    // has finished.
    co_await future;
    co_return future.result();
}

WhisperRecognizerFactory::WhisperRecognizerFactory(int threadsPerCall)
    : m_threadsPerCall(threadsPerCall > 0 ? threadsPerCall : std::clamp(QThread::idealThreadCount() / 2, 1, 4))
{
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> WhisperRecognizerFactory::create(SpeechRecognizerConfig config)
{
    // Plain values across the suspension: g++ 12 mishandles some temporaries kept alive over it.
    QString path;
    {
        // The Result lives only inside this block, so only the plain QString crosses the co_await
        // below.
        Result<QString> found = WhisperModelLocation::find(config);
        if (!found)
            co_return Result<std::shared_ptr<SpeechRecognizer>>(found.error());
        path = *found;
    }
    qCInfo(lcWhisper) << "loading" << path;
    QFuture<Result<std::shared_ptr<const WhisperModel>>> loading =
        QtConcurrent::run([path] { return WhisperModel::shared(path); });
    co_await loading;
    Result<std::shared_ptr<const WhisperModel>> loaded = loading.result();
    if (!loaded)
        co_return Result<std::shared_ptr<SpeechRecognizer>>(loaded.error());
    // Every recognizer made here gets the factory's thread count.
    std::shared_ptr<SpeechRecognizer> recognizer = std::make_shared<WhisperRecognizer>(*loaded, m_threadsPerCall);
    co_return Result<std::shared_ptr<SpeechRecognizer>>(std::move(recognizer));
}

} // namespace ostrevane
