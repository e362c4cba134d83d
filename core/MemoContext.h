#pragma once

#include <QString>

namespace ostrevane {

// A memo's transcript is kept to as many characters as an attached document's text: a few thousand
// are what a spoken brief of 90 seconds comes to.
inline constexpr qsizetype kMaxMemoCharacters = 40000;

// The transcript as the memo keeps it: at most kMaxMemoCharacters, a longer one cut there with a note
// that says so.
QString boundedMemo(const QString& transcript);

// How a reviewed voice memo goes into the meeting context.
enum class UseTranscriptMode { Append, Replace };

// The meeting context after the memo has gone in. Replace gives the memo alone. Append gives the
// context without its surrounding white space, one blank line and the memo, or the memo alone when
// the context is blank. The memo is trimmed first; a blank memo leaves the context as it is.
QString contextWithMemo(const QString& context, const QString& memo, UseTranscriptMode mode);

} // namespace ostrevane
