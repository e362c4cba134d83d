#include "core/MemoContext.h"

#include "platform/Text.h"

namespace ostrevane {

QString boundedMemo(const QString& transcript)
{
    // A grapheme is at least one UTF-16 unit: a text no longer than the limit in units needs no count.
    if (transcript.size() <= kMaxMemoCharacters)
        return transcript;
    const qsizetype characters = text::characterCount(transcript);
    if (characters <= kMaxMemoCharacters)
        return transcript;
    return text::characterPrefix(transcript, kMaxMemoCharacters) +
           QStringLiteral("\n\n[\u2026memo truncated at %1 chars; full transcript is %2 chars]")
               .arg(kMaxMemoCharacters)
               .arg(characters);
}

QString contextWithMemo(const QString& context, const QString& memo, UseTranscriptMode mode)
{
    const QString text = text::trimmed(memo);
    if (text.isEmpty())
        return context;
    if (mode == UseTranscriptMode::Replace)
        return text;
    const QString existing = text::trimmed(context);
    if (existing.isEmpty())
        return text;
    return existing + QStringLiteral("\n\n") + text;
}

} // namespace ostrevane
