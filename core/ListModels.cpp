/*
 * Turns the values held by the transcript, cue and translation list models into the item roles
 * their views read. For each model, roleNames gives the name a view binds to each role, and
 * fieldData returns the matching field of one value. Qt::DisplayRole shares its case with the
 * model's main text, and any role without a case gives an invalid QVariant. CueListModel also
 * finds and removes rows by cue id.
 */
#include "core/CueListModel.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"

namespace ostrevane {

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{UtteranceRole, "utterance"}, {IdRole, "id"}, {SpeakerRole, "speaker"}, {TextRole, "text"},
            {TimestampRole, "timestamp"}, {Qt::DisplayRole, "display"}};
}

QVariant TranscriptModel::fieldData(const Utterance& value, int role) const
{
    switch (role) {
    case IdRole:
        return value.id;
    case SpeakerRole:
        return QVariant::fromValue(value.speaker);
    // Display and the text role return the same string, so a plain view shows the utterance's
    // words.
    case Qt::DisplayRole:
    case TextRole:
        return value.text;
    case TimestampRole:
        return value.timestamp;
    default:
        return {};
    }
}

QHash<int, QByteArray> CueListModel::roleNames() const
{
    return {{SuggestionRole, "suggestion"}, {IdRole, "id"},         {KindRole, "kind"},
            {TextRole, "text"},             {ScriptRole, "script"}, {TimestampRole, "timestamp"},
            {PromptRole, "prompt"},         {Qt::DisplayRole, "display"}};
}

int CueListModel::rowOf(const QUuid& id) const
{
    // A linear scan in row order: with repeated ids the lowest row wins, and an empty model gives
    // -1.
    for (int row = 0; row < count(); ++row) {
        if (at(row).id == id)
            return row;
    }
    return -1;
}

void CueListModel::removeID(const QUuid& id)
{
    // Unlike rowOf, this drops every row carrying the id, not just the first.
    removeIf([&](const Suggestion& s) { return s.id == id; });
}

QVariant CueListModel::fieldData(const Suggestion& value, int role) const
{
    switch (role) {
    case IdRole:
        return value.id;
    case KindRole:
        return QVariant::fromValue(value.kind);
    case Qt::DisplayRole:
    case TextRole:
        return value.text;
    case ScriptRole:
        // An absent script or prompt gives an invalid QVariant rather than an empty string, so a
        // view can tell "none" from "empty".
        return value.script ? QVariant(*value.script) : QVariant();
    case TimestampRole:
        return value.timestamp;
    case PromptRole:
        return value.prompt ? QVariant(*value.prompt) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> TranslationModel::roleNames() const
{
    return {{TranslationRole, "translation"},  {IdRole, "id"},
            {SpeakerRole, "speaker"},          {OriginalTextRole, "originalText"},
            {TranslatedTextRole, "translatedText"}, {TimestampRole, "timestamp"},
            {Qt::DisplayRole, "display"}};
}

QVariant TranslationModel::fieldData(const TranslatedUtterance& value, int role) const
{
    switch (role) {
    case IdRole:
        return value.id;
    case SpeakerRole:
        return QVariant::fromValue(value.speaker);
    case OriginalTextRole:
        return value.originalText;
    case Qt::DisplayRole:
    // Here display shows the translated text, not the original.
    case TranslatedTextRole:
        return value.translatedText;
    case TimestampRole:
        return value.timestamp;
    default:
        return {};
    }
}

} // namespace ostrevane
