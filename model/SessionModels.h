#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace ostrevane {

// Who spoke: the user's microphone ("ME") or the meeting audio ("THEM").
enum class Speaker { Me, Them };

QString rawValue(Speaker speaker);
std::optional<Speaker> speakerFromRaw(const QString& raw);

// The kind of a suggestion card.
enum class CueKind { Question, Move, Answer };

QString rawValue(CueKind kind);
std::optional<CueKind> cueKindFromRaw(const QString& raw);
// Strict JSON form: a string equal to the raw value, nothing else.
std::optional<CueKind> cueKindFromJson(const QJsonValue& value);
inline QJsonValue toJson(CueKind kind) { return rawValue(kind); }

// One transcript line as sent to a language model: "ME: text".
QString transcriptLine(Speaker speaker, const QString& text);

// The live session's texts come from peers (the speech service, the language models): `make` keeps
// their line breaks and drops every control character and terminal escape, so none reaches a list, a
// prompt, a saved session or the log.

// One final transcript line.
struct Utterance {
    QUuid id;
    Speaker speaker = Speaker::Me;
    QString text;
    QDateTime timestamp;

    static Utterance make(Speaker speaker, QString text, QDateTime timestamp);
    friend bool operator==(const Utterance&, const Utterance&) = default;
};

// One live cue, or the answer to a typed question.
struct Suggestion {
    QUuid id;
    CueKind kind = CueKind::Question;
    QString text;
    std::optional<QString> script;
    QDateTime timestamp;
    std::optional<QString> prompt; // the user's question, for answers only

    static Suggestion make(CueKind kind, QString text, std::optional<QString> script, QDateTime timestamp,
                           std::optional<QString> prompt = std::nullopt);

    // What copying the cue puts on the clipboard: the trimmed script when it has text, else the text as is.
    QString copyText() const;

    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

// One live translation of an utterance.
struct TranslatedUtterance {
    QUuid id;
    Speaker speaker = Speaker::Me;
    QString originalText;
    QString translatedText;
    QDateTime timestamp;

    static TranslatedUtterance make(Speaker speaker, QString originalText, QString translatedText,
                                    QDateTime timestamp);
    friend bool operator==(const TranslatedUtterance&, const TranslatedUtterance&) = default;
};

size_t qHash(const Utterance& value, size_t seed = 0);
size_t qHash(const Suggestion& value, size_t seed = 0);
size_t qHash(const TranslatedUtterance& value, size_t seed = 0);

} // namespace ostrevane

Q_DECLARE_METATYPE(ostrevane::Utterance)
Q_DECLARE_METATYPE(ostrevane::Suggestion)
Q_DECLARE_METATYPE(ostrevane::TranslatedUtterance)
