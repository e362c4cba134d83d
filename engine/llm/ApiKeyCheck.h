#pragma once

#include <QString>

#include <optional>

namespace ostrevane {

// A key goes into a request header as it is, so a line break, NUL or any other control character
// (C0, DEL or C1) in it would end that header early and start another one of the key's choosing. Such a
// key is refused wherever it is entered or used; every other character is kept.
bool isHeaderSafeApiKey(const QString& key);

// What to tell the user about a key of `service` that holds such a character.
QString apiKeyProblemText(const QString& service);

// What to tell the user about such a key; `service` names the key ("Anthropic", "OpenRouter",
// "Deepgram"). Nothing when the key may be sent.
std::optional<QString> apiKeyProblem(const QString& key, const QString& service);

} // namespace ostrevane
