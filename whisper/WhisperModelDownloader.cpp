#include "whisper/WhisperModelDownloader.h"


#include "platform/Logging.h"
#include "platform/NetworkReplies.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"
#include "whisper/WhisperModelLocation.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OSTREVANE_LOGGING_CATEGORY(lcModelDownload, "WhisperModelDownloader")

namespace ostrevane {

namespace {

// What Qt may hold unread and what is read in one go: small against the file, large enough that
// writes stay few.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// Left free beyond a stated size: a download that fits only to the last megabyte leaves a disk
// that nothing else can write to.
constexpr qint64 kFreeSpaceMarginBytes = 100'000'000;

Error downloadError(int code, const QString& description)
{
    return Error{QStringLiteral("WhisperModelDownloader"), code, description};
}

// The file's SHA-1 in hex, or why it could not be read: a file that cannot be read (no file
// descriptor left, say) is not a damaged one, and must not be thrown away as if it were.
Result<QByteArray> sha1Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QString(), 0, file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return Error{QString(), 0, file.errorString()};
    return hash.result().toHex();
}

// What became of a failed transfer: a compressed body that could not be expanded said as such, otherwise Qt's
// words where they say something and, where they do not ("Unknown error", or a reason that stops at its
// colon), what happened in words.
QString transferFailureText(const QNetworkReply& reply)
{
    if (compressedBodyNotExpanded(reply))
        return QStringLiteral("the server sent the file compressed, and it could not be expanded");
    const QNetworkReply::NetworkError error = reply.error();
    QString words = text::withoutControlCharacters(reply.errorString()).trimmed();
    if (!words.isEmpty() && words != QLatin1String("Unknown error") && !words.endsWith(QLatin1Char(':')))
        return words;
    while (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    if (words.isEmpty() || words == QLatin1String("Unknown error"))
        return QStringLiteral("the transfer failed without a reason (network error %1)").arg(int(error));
    return QStringLiteral("%1 (network error %2)").arg(words).arg(int(error));
}

// Opens the partial file for reading and writing, made when missing, and only as a regular file of its
// folder: whatever else is in its place (a link, a pipe) is removed first, and the open itself never
// follows a link, so no file outside the models folder is ever extended or cut. A file with a second
// name (a hard link) may be anyone's file under another name: it is unlinked and made anew, never
// written into. Writes go straight to the file, so what the progress reports is on disk.
Result<void> openPartialFile(const QString& path, QFile& file)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        if (info.isDir() && !info.isSymLink())
            return downloadError(WhisperModelDownloader::kFile,
                                 QStringLiteral("The speech model cannot be saved: a folder named %1 is in the way. "
                                                "Remove it, then restart Ostrevane.")
                                     .arg(path));
        qCWarning(lcModelDownload).noquote() << path << "is not a regular file; it is removed and the download starts afresh";
        if (!QFile::remove(path))
            return downloadError(WhisperModelDownloader::kFile,
                                 QStringLiteral("The speech model cannot be saved to %1: something that is not a file "
                                                "is in the way and cannot be removed.")
                                     .arg(path));
    }
    const QByteArray native = QFile::encodeName(path);
    const auto cannotSave = [&path](int error) {
        return downloadError(WhisperModelDownloader::kFile, QStringLiteral("The speech model cannot be saved to %1: %2.")
                                                                .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return cannotSave(errno);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1) {
        ::close(fd);
        qCWarning(lcModelDownload).noquote() << path << "has other names (hard links); it is unlinked and the download starts afresh";
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return cannotSave(errno);
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return cannotSave(errno);
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
        ::close(fd);
        return downloadError(WhisperModelDownloader::kFile,
                             QStringLiteral("The speech model cannot be saved to %1: it is not a regular file.").arg(path));
    }
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return downloadError(WhisperModelDownloader::kFile,
                             QStringLiteral("The speech model cannot be saved to %1: %2.").arg(path, file.errorString()));
    }
    return Result<void>();
}

// Writes all of `data` at the descriptor's position; the system's error number when a write fails, else 0.
int writeAll(int fd, const QByteArray& data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += n;
    }
    return 0;
}

// With a bounded read buffer, Qt can report an error in the middle of a successful reply's body (one
// that cannot be decompressed, say) and then never finish the reply, until the stall time-out. The
// reply is ended once the error is out; it keeps its error. An error status is left alone: Qt reports
// it before the body is in.
void endAfterError(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299)
            return;
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isFinished())
                reply->abort();
        });
    });
}

} // namespace

std::optional<QString> WhisperModelDownloader::fileNameProblem(const QString& fileName)
{
    const bool plain = !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) &&
                       !fileName.contains(QLatin1Char('\\')) && !fileName.contains(QLatin1String("..")) &&
                       text::withoutControlCharacters(fileName) == fileName;
    if (plain)
        return std::nullopt;
    return QStringLiteral("The speech model's file name setting (modelDownloadFileName) must be a plain file name, "
                          "without a folder or \"..\"; \"%1\" was refused and nothing was downloaded.")
        .arg(text::withoutControlCharacters(fileName));
}

QString WhisperModelDownloadSettings::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Ostrevane/models/")
        + QString::fromLatin1(WhisperModelLocation::kDefaultModelName);
}

WhisperModelDownloader::WhisperModelDownloader(WhisperModelDownloadSettings settings) : m_settings(std::move(settings))
{
    if (m_settings.folder.isEmpty())
        m_settings.folder = WhisperModelDownloadSettings::defaultFolder();
}

WhisperModelDownloader::~WhisperModelDownloader() = default;

QString WhisperModelDownloader::targetPath() const
{
    return QDir(m_settings.folder).filePath(m_settings.fileName);
}

QString WhisperModelDownloader::partialPath() const
{
    return targetPath() + QStringLiteral(".part");
}

bool WhisperModelDownloader::isInstalled() const
{
    return !fileNameProblem(m_settings.fileName) && QFileInfo(targetPath()).isFile();
}

QCoro::Task<Result<QString>> WhisperModelDownloader::ensure(Progress onProgress)
{
    if (const std::optional<QString> problem = fileNameProblem(m_settings.fileName)) {
        qCWarning(lcModelDownload).noquote() << *problem;
        co_return downloadError(kFileName, *problem);
    }
    if (isInstalled())
        co_return targetPath();
    if (m_running)
        co_return downloadError(kBusy, QStringLiteral("The speech model is already being downloaded."));
    m_running = true;
    Result<QString> result = co_await fetch(onProgress);
    m_running = false;
    if (result)
        qCInfo(lcModelDownload).noquote() << "speech model in place at" << *result;
    else
        qCWarning(lcModelDownload).noquote() << result.error().description;
    co_return result;
}

QCoro::Task<Result<QString>> WhisperModelDownloader::fetch(const Progress& onProgress)
{
    // Folders made here are closed to others like the rest of the program's data folder, which this may be
    // the first to make.
    if (PrivateFiles::ensureFolder(m_settings.folder))
        co_return downloadError(kFile, QStringLiteral("The folder %1 for the speech model cannot be made.").arg(m_settings.folder));
    // Something other than a file where the model goes would fail the last step after a whole download,
    // at every launch: it is named before anything is fetched.
    const QString target = targetPath();
    if (const QFileInfo targetInfo(target); targetInfo.isDir() && !targetInfo.isSymLink())
        co_return downloadError(kFile, QStringLiteral("The speech model cannot be put in place: a folder named %1 is in "
                                                      "the way. Remove it, then restart Ostrevane.")
                                           .arg(target));
    const QString partPath = partialPath();
    QFile part;
    if (const Result<void> opened = openPartialFile(partPath, part); !opened)
        co_return opened.error();
    qint64 offset = part.size();

    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    const QUrl url = m_settings.baseUrl.resolved(QUrl(m_settings.fileName));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(m_settings.stallTimeout.count()));
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    qCInfo(lcModelDownload).noquote() << "downloading the speech model from" << url.toString(QUrl::RemoveUserInfo)
                                      << (offset > 0 ? QStringLiteral("from byte %1").arg(offset) : QString());
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });

    // Qt holds at most this much unread, so memory follows what is written, not what the server sends.
    reply->setReadBufferSize(kReadBufferBytes);

    bool started = false;
    qint64 total = -1;
    qint64 held = offset;
    std::optional<Error> failure;
    // A write that failed (a full disk, a file-size limit, a failing disk) is no interruption: what was
    // held is removed rather than resumed, since the next attempt would end at the same place.
    bool writeFailed = false;
    auto stop = [&](Error error) {
        if (!failure)
            failure = std::move(error);
        reply->abort();
    };
    // Once the headers are in: where the bytes go, how many are to come, and whether they fit.
    const auto begin = [&]() -> bool {
        if (started)
            return true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206)
            return false; // an error page or a redirect; finished() reports it
        started = true;
        const qint64 heldBefore = part.size();
        if (status == 206) {
            static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
            const auto match = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")).trimmed());
            if (!match.hasMatch() || match.captured(1).toLongLong() != offset) {
                part.resize(0); // start afresh next time rather than splice mismatched bytes
                stop(downloadError(kNetwork, QStringLiteral("The speech model server resumed the download at the "
                                                            "wrong place; it starts again next time.")));
                return false;
            }
            total = match.captured(3).toLongLong();
        } else { // the whole file: whatever was held is replaced
            offset = 0;
            held = 0;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            total = length.isValid() ? length.toLongLong() : -1;
        }
        if (total > 0) {
            // What the partial file holds now is freed by a fresh start and kept by a resumed one; the
            // rest must fit with room to spare, or the disk is left full for everything else.
            const QStorageInfo storage(m_settings.folder);
            const qint64 available = storage.bytesAvailable();
            const qint64 needed = total - offset + kFreeSpaceMarginBytes;
            const qint64 freed = heldBefore - offset;
            if (storage.isValid() && available >= 0 && available + freed < needed) {
                stop(downloadError(kNoSpace, QStringLiteral("There is not enough free space in %1 for the speech "
                                                            "model: it needs %2 MB more.")
                                                 .arg(m_settings.folder)
                                                 .arg((needed - available - freed) / 1'000'000 + 1)));
                return false;
            }
        }
        if (offset == 0)
            part.resize(0);
        part.seek(offset);
        return true;
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        if (!failure)
            begin();
    });
    endAfterError(reply.get());
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        // Everything waiting is taken at once: with a bounded read buffer, bytes left unread would
        // stop the transfer.
        if (failure || !begin()) {
            if (reply->isOpen())
                reply->skip(reply->bytesAvailable());
            return;
        }
        while (!failure && reply->bytesAvailable() > 0) {
            const QByteArray data = reply->read(kReadBufferBytes);
            // A stated size is the bound; without one, a generous cap: a body that never ends must not fill the disk.
            const qint64 bound = total > 0 ? total : m_settings.maxUnstatedBytes;
            if (held + data.size() > bound) {
                stop(downloadError(kTooLarge,
                                   total > 0 ? QStringLiteral("The speech model server sent more than the %1 MB it stated; "
                                                              "the download was stopped and the partial file removed.")
                                                   .arg(total / 1'000'000)
                                             : QStringLiteral("The speech model server sent more than %1 MB without "
                                                              "stating the size; the download was stopped and the "
                                                              "partial file removed.")
                                                   .arg(bound / 1'000'000)));
                return;
            }
            // Written straight to the descriptor, for the system's own reason when a write falls short: Qt
            // says "Unknown error" for a write cut off by a file-size limit.
            if (const int error = writeAll(part.handle(), data)) {
                writeFailed = true;
                const bool full = error == ENOSPC || QStorageInfo(m_settings.folder).bytesAvailable() < data.size();
                stop(downloadError(full ? kNoSpace : kFile,
                                   full ? QStringLiteral("The disk holding %1 is full; the speech model download stopped.")
                                              .arg(m_settings.folder)
                                        : QStringLiteral("The speech model cannot be saved to %1: %2.")
                                              .arg(partPath, QString::fromLocal8Bit(std::strerror(error)))));
                return;
            }
            held += data.size();
            if (onProgress)
                onProgress(held, total);
        }
    });
    co_await qCoro(reply.get(), &QNetworkReply::finished);
    part.close();

    if (failure) {
        if (writeFailed || failure->code == kNoSpace || failure->code == kTooLarge)
            QFile::remove(partPath); // frees what it took; a resume could not finish anyway
        co_return *failure;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool alreadyWhole = status == 416 && offset > 0; // nothing after the bytes held
    if (reply->error() != QNetworkReply::NoError && !alreadyWhole) {
        // Only the transfer time-out cancels a reply that this code did not stop itself.
        QString description =
            reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("The speech model download from %1 timed out: nothing arrived for %2 seconds.")
                      .arg(url.host())
                      .arg(double(m_settings.stallTimeout.count()) / 1000.0)
                : QStringLiteral("The speech model could not be downloaded from %1: %2.")
                      .arg(url.host(), transferFailureText(*reply));
        if (QFileInfo(partPath).size() > 0)
            description += QStringLiteral(" What arrived is kept, and the download continues from there next time.");
        else
            QFile::remove(partPath);
        co_return downloadError(kNetwork, description);
    }
    if (total >= 0 && QFileInfo(partPath).size() != total)
        co_return downloadError(kNetwork, QStringLiteral("The speech model download from %1 ended early; it continues "
                                                         "from there next time.")
                                              .arg(url.host()));

    const Result<QByteArray> sha1 = co_await QtConcurrent::run(sha1Of, partPath);
    if (!sha1)
        co_return downloadError(kFile, QStringLiteral("The downloaded speech model cannot be read to check it: %1. It is "
                                                      "kept and checked again next time.")
                                           .arg(sha1.error().description));
    if (*sha1 != m_settings.sha1Hex.toLower()) {
        QFile::remove(partPath);
        co_return downloadError(kChecksum, QStringLiteral("The downloaded speech model is damaged (its checksum does not "
                                                          "match) and was removed. Try again later."));
    }
    QFile::remove(target);
    QFile whole(partPath);
    if (!whole.rename(target))
        co_return downloadError(kFile, QStringLiteral("The speech model cannot be moved into place at %1: %2.")
                                           .arg(target, whole.errorString()));
    co_return target;
}

} // namespace ostrevane
