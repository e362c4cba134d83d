#include "platform/NetworkReplies.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace ostrevane {

bool compressedBodyNotExpanded(const QNetworkReply& reply)
{
    // An error status with no mapping of its own (a 422, say) is reported with the same code, before its
    // body; only a successful reply's code speaks of the body.
    if (reply.error() != QNetworkReply::UnknownContentError)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
        return false;
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

} // namespace ostrevane
