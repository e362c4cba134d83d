#include "whisper/WhisperModelDownloader.h"

#include "platform/Logging.h"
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
#include <QtConcurrent/QtConcurrentRun>

OSTREVANE_LOGGING_CATEGORY(lcModelDownload, "WhisperModelDownloader")

namespace ostrevane {

namespace {

constexpr int kStalledTransferMs = 60'000;

Error downloadError(int code, const QString& description)
{
    return Error{QStringLiteral("WhisperModelDownloader"), code, description};
}

QByteArray sha1Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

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
    return QFileInfo(targetPath()).isFile();
}

QCoro::Task<Result<QString>> WhisperModelDownloader::ensure(Progress onProgress)
{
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
    if (!QDir().mkpath(m_settings.folder))
        co_return downloadError(kFile, QStringLiteral("The folder %1 for the speech model cannot be made.").arg(m_settings.folder));
    const QString partPath = partialPath();
    QFile part(partPath);
    if (!part.open(QIODevice::ReadWrite))
        co_return downloadError(kFile, QStringLiteral("The speech model cannot be saved to %1: %2.")
                                           .arg(partPath, part.errorString()));
    qint64 offset = part.size();

    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    const QUrl url = m_settings.baseUrl.resolved(QUrl(m_settings.fileName));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kStalledTransferMs);
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    qCInfo(lcModelDownload).noquote() << "downloading the speech model from" << url.toString(QUrl::RemoveUserInfo)
                                      << (offset > 0 ? QStringLiteral("from byte %1").arg(offset) : QString());
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });

    bool started = false;
    qint64 total = -1;
    qint64 held = offset;
    std::optional<Error> failure;
    auto stop = [&](Error error) {
        if (!failure)
            failure = std::move(error);
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        if (failure)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206)
            return; // an error page; finished() reports it
        if (!started) {
            started = true;
            if (status == 206) {
                static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
                const auto match = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")).trimmed());
                if (!match.hasMatch() || match.captured(1).toLongLong() != offset) {
                    part.resize(0); // start afresh next time rather than splice mismatched bytes
                    stop(downloadError(kNetwork, QStringLiteral("The speech model server resumed the download at the "
                                                                "wrong place; it starts again next time.")));
                    return;
                }
                total = match.captured(3).toLongLong();
            } else { // the whole file: whatever was held is replaced
                offset = 0;
                held = 0;
                part.resize(0);
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                total = length.isValid() ? length.toLongLong() : -1;
            }
            part.seek(offset);
            if (total > 0) {
                const QStorageInfo storage(m_settings.folder);
                if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < total - offset) {
                    stop(downloadError(kNoSpace, QStringLiteral("There is not enough free space in %1 for the speech "
                                                                "model: it needs %2 MB more.")
                                                     .arg(m_settings.folder)
                                                     .arg((total - offset - storage.bytesAvailable()) / 1'000'000 + 1)));
                    return;
                }
            }
        }
        const QByteArray data = reply->readAll();
        if (part.write(data) != data.size()) {
            const bool full = QStorageInfo(m_settings.folder).bytesAvailable() < data.size();
            stop(downloadError(full ? kNoSpace : kFile,
                               full ? QStringLiteral("The disk holding %1 is full; the speech model download stopped.")
                                          .arg(m_settings.folder)
                                    : QStringLiteral("The speech model cannot be saved to %1: %2.")
                                          .arg(partPath, part.errorString())));
            return;
        }
        held += data.size();
        if (onProgress)
            onProgress(held, total);
    });
    co_await qCoro(reply.get(), &QNetworkReply::finished);
    part.close();

    if (failure) {
        if (failure->code == kNoSpace)
            QFile::remove(partPath); // frees what it took; a resume could not finish anyway
        co_return *failure;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool alreadyWhole = status == 416 && offset > 0; // nothing after the bytes held
    if (reply->error() != QNetworkReply::NoError && !alreadyWhole) {
        QString description = QStringLiteral("The speech model could not be downloaded from %1: %2.")
                                  .arg(url.host(), reply->errorString());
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

    const QByteArray sha1 = co_await QtConcurrent::run(sha1Of, partPath);
    if (sha1 != m_settings.sha1Hex.toLower()) {
        QFile::remove(partPath);
        co_return downloadError(kChecksum, QStringLiteral("The downloaded speech model is damaged (its checksum does not "
                                                          "match) and was removed. Try again later."));
    }
    const QString target = targetPath();
    QFile::remove(target);
    if (!QFile::rename(partPath, target))
        co_return downloadError(kFile, QStringLiteral("The speech model cannot be moved into place at %1.").arg(target));
    co_return target;
}

} // namespace ostrevane
