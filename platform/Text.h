#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrevane::text {

// Counts and cuts in user-perceived characters (grapheme clusters), never UTF-16 units:
// a flag or a family emoji is one character.
qsizetype characterCount(const QString& text);
QString characterPrefix(const QString& text, qsizetype count);

// Removes white space and line breaks from both ends.
QString trimmed(const QString& text);

// The JSON object inside a language model's reply: the reply trimmed; when it holds a ``` fence,
// what follows the first fence (without a "json" tag) up to the last one, trimmed again; then, when
// a "{" stands before the last "}", the text from the first "{" to the last "}". Otherwise the text
// as it stands after the fence step.
QString extractJsonObject(const QString& reply);

// Text a peer sent, made safe to log or show: line breaks and tabs become blanks (with
// `keepLineBreaks`, a line feed and a tab stay, and a carriage return goes), every other control
// character (C0, DEL, C1) is removed, and a terminal escape sequence (ESC or a C1 introducer: colours,
// cursor moves, a window title) goes whole.
QString withoutControlCharacters(const QString& text, bool keepLineBreaks = false);

// Decodes UTF-8, failing on any malformed byte sequence instead of substituting.
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);

// The start of a reply that could not be read (an HTML error page, a proxy's text), on one line: decoded
// as UTF-8 (malformed bytes replaced), runs of white space and line breaks made one blank, cut after
// `maxCharacters` with "…" in place of the rest. Empty when the reply holds nothing but white space.
QString oneLineExcerpt(const QByteArray& reply, qsizetype maxCharacters);

} // namespace ostrevane::text
