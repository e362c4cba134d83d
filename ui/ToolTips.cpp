/*
 * Escapes the text, turns newlines into <br> and wraps the result in a paragraph, so Qt renders it
 * as rich text.
 */
#include "ui/ToolTips.h"

namespace ostrevane {

QString ToolTips::wrapped(const QString& plain)
{
    if (plain.isEmpty())
        return {};
    QString escaped = plain.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p>") + escaped + QStringLiteral("</p>");
}

} // namespace ostrevane
