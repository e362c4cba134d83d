#include "engine/llm/ApiKeyCheck.h"

#include <algorithm>

namespace ostrevane {

bool isHeaderSafeApiKey(const QString& key)
{
    // C1 controls too: U+0085 is a line end to some readers, U+009B starts a terminal sequence.
    return std::none_of(key.cbegin(), key.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f);
    });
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
