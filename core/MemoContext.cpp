#include "core/MemoContext.h"

#include "platform/Text.h"

namespace ostrevane {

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
