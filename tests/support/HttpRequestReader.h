#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace ostrevane::test {

// One HTTP/1.1 request as the fake peers on 127.0.0.1 see it.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent, query included
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent
    QByteArray body;
};

// Takes the first complete request (headers and a body of Content-Length bytes) off the front
// of a connection's buffer; nothing while more bytes are still to come.
std::optional<HttpRequest> takeHttpRequest(QByteArray& buffer);

} // namespace ostrevane::test
