/*
 * Turns a language model's debrief reply into a SessionSummary and writes a summary back out as
 * JSON. decodeSummary cuts the JSON candidate out of the reply, rejects text that has no UTF-8
 * form, parses it with QJsonDocument and hands the value to fromJson. fromJson reads each key on
 * its own through readString, readStringList and readKeyMoments. Each of these passes text through
 * cleanText and falls back to an empty value when the JSON has the wrong type. toJson writes the
 * fields back under the same key names that fromJson reads.
 */
#include "model/SessionSummary.h"

#include "platform/Logging.h"
#include "platform/Text.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <QHashFunctions>
#include <QJsonArray>

namespace ostrevane {

namespace {

// A debrief comes from a language model (or from a file): none of its control characters reach a card,
// a report or the log; line breaks stay.
QString cleanText(const QJsonValue& value)
{
    return text::withoutControlCharacters(value.toString(), true);
}

// A missing key yields an undefined QJsonValue and a number or null is not a string, so each of
// these gives an empty QString; no conversion is tried.
QString readString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? cleanText(value) : QString();
}

// A whole list of strings, or empty when it is missing, not a list, or holds one non-string.
QStringList readStringList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QStringList result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue& element : array) {
        // All or nothing: ["a", 3] yields an empty list, so "a" is dropped as well.
        if (!element.isString())
            return {};
        result.append(cleanText(element));
    }
    return result;
}

// Also all or nothing. [{"speaker":"ME","quote":"q","significance":"s"},
// {"speaker":"ME","quote":"q"}] yields an empty list, because the second moment lacks a string
// significance.
QList<KeyMoment> readKeyMoments(const QJsonObject& object)
{
    const QJsonValue value = object.value(QLatin1String("keyMoments"));
    if (!value.isArray())
        return {};
    QList<KeyMoment> result;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return {};
        const QJsonObject moment = element.toObject();
        const QJsonValue speaker = moment.value(QLatin1String("speaker"));
        const QJsonValue quote = moment.value(QLatin1String("quote"));
        const QJsonValue significance = moment.value(QLatin1String("significance"));
        if (!speaker.isString() || !quote.isString() || !significance.isString())
            return {};
        result.append({cleanText(speaker), cleanText(quote), cleanText(significance)});
    }
    return result;
}

QJsonArray toArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

// For speaker "ME" and quote "Let's ship it" this gives "ME-Let's ship it". Two moments with the
// same speaker and the same first 40 characters of the quote get the same id.
QString KeyMoment::id() const
{
    return speaker + QLatin1Char('-') + text::characterPrefix(quote, 40);
}

// Mixes the same three fields that the defaulted equality compares, so equal moments hash equally.
size_t qHash(const KeyMoment& value, size_t seed)
{
    return qHashMulti(seed, value.speaker, value.quote, value.significance);
}

// Empty lists are written as empty arrays and empty strings as "", so no key is ever left out.
QJsonObject SessionSummary::toJson() const
{
    QJsonArray moments;
    for (const KeyMoment& moment : keyMoments) {
        moments.append(QJsonObject{{QStringLiteral("speaker"), moment.speaker},
                                   {QStringLiteral("quote"), moment.quote},
                                   {QStringLiteral("significance"), moment.significance}});
    }
    return QJsonObject{
        {QStringLiteral("overall"), overall},
        {QStringLiteral("narrative"), narrative},
        {QStringLiteral("keyMoments"), moments},
        {QStringLiteral("topics"), toArray(topics)},
        {QStringLiteral("decisions"), toArray(decisions)},
        {QStringLiteral("actionItems"), toArray(actionItems)},
        {QStringLiteral("contributions"),
         QJsonObject{{QStringLiteral("me"), toArray(contributions.me)},
                     {QStringLiteral("them"), toArray(contributions.them)}}},
        {QStringLiteral("userParticipation"),
         QJsonObject{{QStringLiteral("strongMoments"), toArray(userParticipation.strongMoments)},
                     {QStringLiteral("missedOpportunities"), toArray(userParticipation.missedOpportunities)}}},
        {QStringLiteral("language"), language},
    };
}

Result<SessionSummary> SessionSummary::fromJson(const QJsonValue& value)
{
    // This is the only failure fromJson can return; every other shape problem falls back to
    // defaults.
    if (!value.isObject()) {
        return Error{QStringLiteral("SessionSummary"), 1,
                     QStringLiteral("The debrief is not a JSON object.")};
    }
    const QJsonObject object = value.toObject();
    SessionSummary summary;
    summary.overall = readString(object, QStringLiteral("overall"));
    summary.narrative = readString(object, QStringLiteral("narrative"));
    summary.keyMoments = readKeyMoments(object);
    summary.topics = readStringList(object, QStringLiteral("topics"));
    summary.decisions = readStringList(object, QStringLiteral("decisions"));
    summary.actionItems = readStringList(object, QStringLiteral("actionItems"));
    // When contributions is not an object, both of its lists keep their empty defaults.
    // userParticipation below is handled the same way.
    const QJsonValue contributions = object.value(QLatin1String("contributions"));
    if (contributions.isObject()) {
        summary.contributions.me = readStringList(contributions.toObject(), QStringLiteral("me"));
        summary.contributions.them = readStringList(contributions.toObject(), QStringLiteral("them"));
    }
    const QJsonValue participation = object.value(QLatin1String("userParticipation"));
    if (participation.isObject()) {
        summary.userParticipation.strongMoments =
            readStringList(participation.toObject(), QStringLiteral("strongMoments"));
        summary.userParticipation.missedOpportunities =
            readStringList(participation.toObject(), QStringLiteral("missedOpportunities"));
    }
    // decodeSummary overwrites this value. It stays as read only when fromJson is called on its
    // own.
    summary.language = readString(object, QStringLiteral("language"));
    return summary;
}

namespace {


// UTF-16 text that holds an unpaired surrogate has no UTF-8 form; QString::toUtf8 would quietly
// substitute it.
bool encodesAsUtf8(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

QString extractSummaryJSON(const QString& reply)
{
    return text::extractJsonObject(reply);
}

Result<SessionSummary> decodeSummary(const QString& reply, const QString& language)
{
    const QString candidate = extractSummaryJSON(reply);
    // Checked before toUtf8, which would otherwise replace the bad unit silently. This failure
    // uses code 0 and does not log the candidate.
    if (!encodesAsUtf8(candidate))
        return Error{QStringLiteral("SessionSummary"), 0, QStringLiteral("Invalid UTF-8 after extraction")};

    // Logs only the first 500 characters, and runs only on a parse or fromJson failure.
    const auto decodeFailed = [&candidate] {
        consoleLine(QStringLiteral("SessionSummary"),
                    QStringLiteral("decode failed. Extracted JSON was:\n") + text::characterPrefix(candidate, 500));
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(candidate.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        decodeFailed();
        // The error code is the QJsonParseError enum value, so callers can tell the parse errors
        // apart.
        return Error{QStringLiteral("QJsonParseError"), parseError.error, parseError.errorString()};
    }
    Result<SessionSummary> summary =
        SessionSummary::fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    if (!summary.ok()) {
        decodeFailed();
        return summary;
    }
    // Applied on every success, replacing whatever language the reply named.
    summary->language = language;
    return summary;
}

} // namespace ostrevane
