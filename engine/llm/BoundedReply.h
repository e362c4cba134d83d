#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>

#include <optional>

namespace ostrevane {

// How much of a reply is read and how long the whole exchange may take. Silence on the connection
// is bounded by the request's own transfer time-out.
struct ReplyBounds {
    qint64 maxBytes = 4 * 1024 * 1024; // counted after any decompression
    Milliseconds deadline{120000};
};

// What came of one request read under its bounds. Every client of the services reads its replies
// through readBoundedReply, so that each gets the same bound on memory and time and the same early
// end on a reply that breaks off.
struct BoundedReply {
    enum class End {
        Finished,       // the reply came whole (its status may still be an error)
        TooLarge,       // it passed maxBytes, counted or announced; not read further
        DeadlinePassed, // the whole exchange took longer than the deadline
        Silent,         // nothing moved on the connection for the request's transfer time-out
        TransferFailed, // the network's own failure: networkError and errorString say which
    };
    End end = End::Finished;
    std::optional<int> status; // the HTTP status, when an HTTP response came
    // The body as read: whole for a finished reply and for an error status; the start of an
    // oversized one (at most kMaxExcerptSourceBytes, cut where a character would be split).
    QByteArray body;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString; // Qt's words for networkError
    // The transfer failed because the body came compressed and could not be expanded (damaged, say).
    bool compressedBodyNotExpanded = false;

    bool successStatus() const { return status && *status >= 200 && *status <= 299; }

    // An error's excerpt needs no more of an oversized body than this.
    static constexpr qsizetype kMaxExcerptSourceBytes = 64 * 1024;
};

// Posts `body` with `request` on `network` and reads the reply under `bounds`. A successful reply
// that announces more than maxBytes is refused before it is read; one that grows past it (also as it
// expands) is cut off there. A failure inside a successful reply's body (one that cannot be
// decompressed, say) ends the read at once rather than at the time-out.
QCoro::Task<BoundedReply> postBounded(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body,
                                      ReplyBounds bounds, Clock& clock);

// The user's texts for the reader's ends, naming the service (such as "OpenRouter" or "Deepgram").
namespace replytext {
// "<service>'s reply was larger than 4 MB, so it was not read."
QString tooLarge(const QString& service, qint64 maxBytes);
// "The request to <service> timed out: no answer within 60 seconds."
QString timedOut(const QString& service, Milliseconds limit, bool wholeExchange = false);
// What became of a failed transfer: a compressed body that could not be expanded said as such, otherwise
// Qt's words where they say something and in words where they do not.
QString transferFailure(const QString& service, const BoundedReply& read);
} // namespace replytext

} // namespace ostrevane
