#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ostrevane {

// Where the on-device speech model comes from and where it goes. Every field is a setting; the
// defaults fetch the large-v3-turbo model in ggml format from the ggml Whisper runtime's public
// model repository into the user's data folder.
struct WhisperModelDownloadSettings {
    QUrl baseUrl = QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"));
    QString fileName = QStringLiteral("ggml-large-v3-turbo.bin");
    QByteArray sha1Hex = "4af2b29d7ec73d781377bfd1758ca957a807e941";
    QString folder; // empty: <data>/Ostrevane/models/openai_whisper-large-v3-v20240930_turbo
    // The most a download whose size the server does not state may write (a stated size is the bound
    // otherwise): a server that never ends its body must not fill the disk.
    qint64 maxUnstatedBytes = qint64(4) * 1024 * 1024 * 1024;
    // A transfer that brings nothing for this long has stalled and ends; what arrived is kept.
    std::chrono::milliseconds stallTimeout{60'000};

    static QString defaultFolder();
};

// Fetches the model file once. The bytes go to "<file>.part", which survives an interruption and is
// continued with an HTTP range request next time; the file is renamed into place only when it is
// whole and its SHA-1 matches, so a file in place is always a verified one and is used without any
// network access. Lives on the thread whose event loop runs ensure(); keep it alive until ensure()
// has finished.
class WhisperModelDownloader {
public:
    enum ErrorCode { kNetwork = 1, kNoSpace = 2, kChecksum = 3, kFile = 4, kBusy = 5, kFileName = 6, kTooLarge = 7 };

    // Bytes of the file held so far (a resumed download starts above 0) and its whole size, or -1
    // while unknown.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit WhisperModelDownloader(WhisperModelDownloadSettings settings = {});
    ~WhisperModelDownloader();
    WhisperModelDownloader(const WhisperModelDownloader&) = delete;
    WhisperModelDownloader& operator=(const WhisperModelDownloader&) = delete;

    // The file name setting as a plain name, or why it is not one.
    static std::optional<QString> fileNameProblem(const QString& fileName);

    QString targetPath() const;
    QString partialPath() const;
    bool isInstalled() const;

    // The verified model file's path: the one in place, or one fetched now. Errors name what
    // went wrong (network, no space left, checksum mismatch, a file name that is not a plain name, a
    // body larger than its bound); after a checksum mismatch, a full disk or a body over its bound
    // the partial file is removed, after a network failure, or a whole file that could not be read
    // for its check, it is kept for the next attempt. A stated size is checked against the free space
    // (with room to spare) before anything is written. The bytes are written as they arrive, so
    // memory stays flat whatever the server sends. The partial file is only ever a regular file of
    // the models folder with no other name: a link (symbolic or hard) or anything else in its place
    // is removed, never followed or written into.
    QCoro::Task<Result<QString>> ensure(Progress onProgress = {});

private:
    struct Transfer;
    QCoro::Task<Result<QString>> fetch(const Progress& onProgress);

    WhisperModelDownloadSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_running = false;
};

} // namespace ostrevane
