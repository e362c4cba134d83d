#pragma once

#include <QString>

namespace ostrevane {

// How a reviewed voice memo goes into the meeting context.
enum class UseTranscriptMode { Append, Replace };

// The meeting context after the memo has gone in. Replace gives the memo alone. Append gives the
// context without its surrounding white space, one blank line and the memo, or the memo alone when
// the context is blank. The memo is trimmed first; a blank memo leaves the context as it is.
QString contextWithMemo(const QString& context, const QString& memo, UseTranscriptMode mode);

} // namespace ostrevane
