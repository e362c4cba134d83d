#pragma once

#include "engine/llm/ProxyRoute.h"
#include "engine/llm/RelaySigning.h"
#include "platform/Clock.h"

#include <QNetworkRequest>
#include <QString>
#include <QUrlQuery>

namespace ostrevane {

// What every request to the speech service's listen endpoint shares, streamed or pre-recorded, so
// the two never drift apart.

// The endpoint's path on the route: the service's own, or the relay's.
QString deepgramListenPath(const ProxyRoute& route);

// The seven query items every listen request starts with, in the order the service documents them;
// `languageCode` as deepgramLanguageCode gives it. A streaming request adds its own items after them.
QUrlQuery deepgramListenQuery(const QString& languageCode);

// Sets the route's headers: "Authorization: Token <key>" with the key unchanged, or the relay's
// headers signed now. A key that would split the header (see apiKeyProblem) is left out: refuse it,
// with apiKeyProblem's words, before calling this.
void setDeepgramRouteHeaders(QNetworkRequest& request, const ProxyRoute& route, const RelayConfig& relay,
                             const Clock& clock);

} // namespace ostrevane
