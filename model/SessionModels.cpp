/*
 * Converts Speaker and CueKind to and from their raw strings, and builds session records. Each
 * builder gives the record a new UUID and passes every peer-supplied text through
 * text::withoutControlCharacters. The qHash overloads combine every field of a record, hashing
 * enums by their raw strings.
 */
#include "model/SessionModels.h"

#include "platform/Text.h"

namespace ostrevane {

QString rawValue(Speaker speaker)
{
    // Every value other than Me maps to "THEM".
    return speaker == Speaker::Me ? QStringLiteral("ME") : QStringLiteral("THEM");
}

std::optional<Speaker> speakerFromRaw(const QString& raw)
{
    // The comparison is case-sensitive, so "me" or "" returns nullopt.
    if (raw == QLatin1String("ME"))
        return Speaker::Me;
    if (raw == QLatin1String("THEM"))
        return Speaker::Them;
    return std::nullopt;
}

QString rawValue(CueKind kind)
{
    switch (kind) {
    case CueKind::Question:
        return QStringLiteral("question");
    case CueKind::Move:
        return QStringLiteral("move");
    case CueKind::Answer:
        return QStringLiteral("answer");
    }
    // Reached only for a value outside the three enumerators. The empty string it returns matches
    // no kind in cueKindFromRaw.
    return {};
}

std::optional<CueKind> cueKindFromRaw(const QString& raw)
{
    // The reverse lookup goes through rawValue, so adding a kind needs only a new case in the
    // switch and a new entry in this list.
    for (CueKind kind : {CueKind::Question, CueKind::Move, CueKind::Answer}) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

std::optional<CueKind> cueKindFromJson(const QJsonValue& value)
{
    // JSON null, numbers, arrays and objects all give nullopt instead of being converted to text.
    if (!value.isString())
        return std::nullopt;
    return cueKindFromRaw(value.toString());
}

QString transcriptLine(Speaker speaker, const QString& text)
{
    return rawValue(speaker) + QLatin1String(": ") + text;
}

namespace {
QString peerText(const QString& text)
{
    return text::withoutControlCharacters(text, true);
}
} // namespace

Utterance Utterance::make(Speaker speaker, QString text, QDateTime timestamp)
{
    // Each call gets a new id, so two utterances with identical text and time still differ in
    // equality and hash.
    return {QUuid::createUuid(), speaker, peerText(text), std::move(timestamp)};
}

Suggestion Suggestion::make(CueKind kind, QString text, std::optional<QString> script, QDateTime timestamp,
                            std::optional<QString> prompt)
{
    // Optional texts are cleaned only when present; an absent script or prompt stays absent.
    if (script)
        script = peerText(*script);
    if (prompt)
        prompt = peerText(*prompt);
    return {QUuid::createUuid(), kind, peerText(text), std::move(script), std::move(timestamp), std::move(prompt)};
}

QString Suggestion::copyText() const
{
    // A script that is only whitespace falls back to the text. For example, script "  hi " gives
    // "hi", while script "   " gives text. The text itself is returned untrimmed.
    if (script) {
        const QString trimmedScript = text::trimmed(*script);
        if (!trimmedScript.isEmpty())
            return trimmedScript;
    }
    return text;
}

TranslatedUtterance TranslatedUtterance::make(Speaker speaker, QString originalText, QString translatedText,
                                              QDateTime timestamp)
{
    return {QUuid::createUuid(), speaker, peerText(originalText), peerText(translatedText), std::move(timestamp)};
}

namespace {
// An optional field hashes a presence marker, then its text when present.
size_t hashOptional(const std::optional<QString>& value, size_t seed)
{
    seed = qHashMulti(seed, value.has_value());
    return value ? qHash(*value, seed) : seed;
}
} // namespace

size_t qHash(const Utterance& value, size_t seed)
{
    return qHashMulti(seed, value.id, rawValue(value.speaker), value.text, value.timestamp);
}

size_t qHash(const Suggestion& value, size_t seed)
{
    seed = qHashMulti(seed, value.id, rawValue(value.kind), value.text);
    seed = hashOptional(value.script, seed);
    // The fields are hashed in declaration order, with the timestamp between the two optionals.
    seed = qHashMulti(seed, value.timestamp);
    return hashOptional(value.prompt, seed);
}

size_t qHash(const TranslatedUtterance& value, size_t seed)
{
    return qHashMulti(seed, value.id, rawValue(value.speaker), value.originalText, value.translatedText,
                      value.timestamp);
}

} // namespace ostrevane
