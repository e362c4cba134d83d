#include "engine/llm/BoundedReply.h"

#include "platform/NetworkReplies.h"
#include "platform/Text.h"

#include <QCoroNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace ostrevane {

namespace {

struct DeleteLater {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

bool isCompressed(const QNetworkReply& reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

bool isSuccess(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// `bytes` without an incomplete UTF-8 sequence at its end, where a cut may have split a character.
QByteArray wholeCharacters(const QByteArray& bytes)
{
    for (qsizetype drop = 0; drop < 4 && drop < bytes.size(); ++drop) {
        const QByteArray candidate = bytes.left(bytes.size() - drop);
        if (text::decodeUtf8Strict(candidate))
            return candidate;
    }
    return bytes;
}

QString durationText(Milliseconds limit)
{
    const auto ms = limit.count();
    if (ms % 1000 == 0)
        return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

} // namespace

QCoro::Task<BoundedReply> postBounded(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body,
                                      ReplyBounds bounds, Clock& clock)
{
    // Qt's own guard against a compressed bomb fails such a reply in the words it uses for a damaged
    // one; the bound below counts what is expanded, and judges a bomb by its size instead.
    request.setDecompressedSafetyCheckThreshold(-1);
    const std::unique_ptr<QNetworkReply, DeleteLater> owned(network.post(request, body));
    QNetworkReply& reply = *owned;

    // What the watchers below found; shared, since the reply may report after this frame has gone.
    struct Watch {
        bool tooLarge = false;
        bool expired = false;
        QByteArray head; // what had come when an oversized reply was cut off
    };
    const auto watch = std::make_shared<Watch>();
    const qint64 maxBytes = bounds.maxBytes;
    const QPointer<QNetworkReply> guard(&reply);

    // The network stops reading once this much waits unread, so an endless reply cannot fill memory
    // faster than it is looked at. Qt counts what it has decompressed, so the bound holds for a
    // compressed reply too.
    reply.setReadBufferSize(maxBytes + 1);
    QObject::connect(&reply, &QNetworkReply::readyRead, &reply, [watch, guard, maxBytes] {
        if (!guard || watch->tooLarge || guard->bytesAvailable() <= maxBytes)
            return;
        watch->tooLarge = true;
        watch->head = guard->read(BoundedReply::kMaxExcerptSourceBytes); // an aborted reply has nothing left to read
        guard->abort();
    });
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &reply, [watch, guard, maxBytes] {
        // A successful reply that announces a larger size is refused before it is read. A compressed
        // one announces its size on the wire, not what it expands to, and is counted as it comes instead.
        if (!guard || watch->tooLarge || isCompressed(*guard) || !isSuccess(*guard))
            return;
        const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes) {
            watch->tooLarge = true;
            guard->abort();
        }
    });
    // With a bounded read buffer, Qt can report an error in the middle of a successful reply's body
    // (one that cannot be decompressed, say) and then never finish the reply, until the transfer
    // time-out. The reply is ended once the error is out; it keeps its error. An error status is left
    // alone: Qt reports it before the body that explains it is in.
    QObject::connect(&reply, &QNetworkReply::errorOccurred, &reply, [guard] {
        if (!guard || !isSuccess(*guard))
            return;
        QTimer::singleShot(0, guard, [guard] {
            if (guard && !guard->isFinished())
                guard->abort();
        });
    });

    // The transfer time-out only notices silence; this one bounds the whole exchange.
    SingleShotTimer deadline(clock);
    deadline.start(bounds.deadline, [watch, guard] {
        watch->expired = true;
        if (guard)
            guard->abort();
    });
    if (!reply.isFinished())
        co_await qCoro(&reply).waitForFinished();
    deadline.cancel();

    BoundedReply result;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    result.networkError = reply.error();
    result.errorString = reply.errorString();
    result.compressedBodyNotExpanded = compressedBodyNotExpanded(reply);
    if (watch->expired) {
        result.end = BoundedReply::End::DeadlinePassed;
        co_return result;
    }
    if (watch->tooLarge) {
        result.end = BoundedReply::End::TooLarge;
        result.body = wholeCharacters(watch->head);
        co_return result;
    }
    // An aborted reply is closed and has nothing to read.
    result.body = reply.isOpen() ? reply.readAll() : QByteArray();
    // Qt reports its own transfer time-out as a cancelled operation; nothing else cancels a request.
    if (result.networkError == QNetworkReply::OperationCanceledError || result.networkError == QNetworkReply::TimeoutError)
        result.end = BoundedReply::End::Silent;
    else if (result.networkError != QNetworkReply::NoError)
        result.end = BoundedReply::End::TransferFailed;
    co_return result;
}

namespace replytext {

QString tooLarge(const QString& service, qint64 maxBytes)
{
    return QStringLiteral("%1's reply was larger than %2 MB, so it was not read.").arg(service).arg(maxBytes / (1024 * 1024));
}

QString timedOut(const QString& service, Milliseconds limit, bool wholeExchange)
{
    return QStringLiteral("The request to %1 timed out: no %2answer within %3.")
        .arg(service, wholeExchange ? QStringLiteral("complete ") : QString(), durationText(limit));
}

// Qt's words for a failed transfer, passed on as they are where they say something. Where they do
// not ("Unknown error", or a reason that stops at its colon), what happened is said in words and the
// error's number named.
QString transferFailure(const QString& service, const BoundedReply& read)
{
    if (read.compressedBodyNotExpanded)
        return QStringLiteral("%1's reply was compressed and could not be expanded; it may be damaged.").arg(service);
    const QString& reason = read.errorString;
    QString words = text::withoutControlCharacters(reason).trimmed();
    if (!words.isEmpty() && words != QLatin1String("Unknown error") && !words.endsWith(QLatin1Char(':')))
        return reason;
    while (words.endsWith(QLatin1Char(':')))
        words.chop(1);
    const int error = int(read.networkError);
    if (words.isEmpty() || words == QLatin1String("Unknown error"))
        return QStringLiteral("The request to %1 failed without a reason (network error %2).").arg(service).arg(error);
    return QStringLiteral("The request to %1 failed: %2 (network error %3).").arg(service, words).arg(error);
}

} // namespace replytext

} // namespace ostrevane
