/*
 * Turns a language's display name into the service's language code, as the streaming request uses
 * it, with a single lookup table and one fallback.
 */
#include "engine/transcription/DeepgramLanguage.h"

#include <QHash>

namespace ostrevane {

QString deepgramLanguageCode(const QString& displayName)
{
    // Built once, on the first call, and shared by every later call. Keys match exactly and by
    // case, so "english" is not found. "Auto" and "Multi" both give the service's multi-language
    // code.
    static const QHash<QString, QString> codes = {
        {QStringLiteral("English"), QStringLiteral("en")},    {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("Hungarian"), QStringLiteral("hu")},  {QStringLiteral("Serbian"), QStringLiteral("sr")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")}, {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Croatian"), QStringLiteral("hr")},   {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Hebrew"), QStringLiteral("he")},     {QStringLiteral("Bosnian"), QStringLiteral("bs")},
        {QStringLiteral("Ukrainian"), QStringLiteral("uk")},  {QStringLiteral("Hindi"), QStringLiteral("hi")},
        {QStringLiteral("Slovenian"), QStringLiteral("sl")},  {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},    {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Greek"), QStringLiteral("el")},      {QStringLiteral("Japanese"), QStringLiteral("ja")},
        {QStringLiteral("German"), QStringLiteral("de")},     {QStringLiteral("Dutch"), QStringLiteral("nl")},
        {QStringLiteral("Korean"), QStringLiteral("ko")},     {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},     {QStringLiteral("Multi"), QStringLiteral("multi")},
        {QStringLiteral("Czech"), QStringLiteral("cs")},      {QStringLiteral("Romanian"), QStringLiteral("ro")},
        {QStringLiteral("Auto"), QStringLiteral("multi")},
    };
    // Any name not in the table falls back to "multi". For example, "Swedish" is not a key, so the
    // service is asked for multi-language transcription rather than refusing the request.
    return codes.value(displayName, QStringLiteral("multi"));
}

} // namespace ostrevane
