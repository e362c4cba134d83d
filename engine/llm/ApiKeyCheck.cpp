#include "engine/llm/ApiKeyCheck.h"

#include <algorithm>

namespace ostrevane {

bool isHeaderSafeApiKey(const QString& key)
{
    return std::none_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

std::optional<QString> apiKeyProblem(const QString& key, const QString& service)
{
    if (isHeaderSafeApiKey(key))
        return std::nullopt;
    return apiKeyProblemText(service);
}

QString apiKeyProblemText(const QString& service)
{
    return QStringLiteral("The %1 API key contains a line break or another control character, so it was not sent. "
                          "Paste the key again without it.")
        .arg(service);
}

} // namespace ostrevane
