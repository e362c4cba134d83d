#include "platform/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace ostrevane::text {

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString characterPrefix(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

QString extractJsonObject(const QString& reply)
{
    static const QLatin1String fence("```");
    QString candidate = trimmed(reply);
    const qsizetype firstFence = candidate.indexOf(fence);
    if (firstFence >= 0) {
        candidate = candidate.mid(firstFence + fence.size());
        if (candidate.startsWith(QLatin1String("json")))
            candidate.remove(0, 4);
        const qsizetype lastFence = candidate.lastIndexOf(fence);
        if (lastFence >= 0)
            candidate.truncate(lastFence);
        candidate = trimmed(candidate);
    }
    const qsizetype open = candidate.indexOf(QLatin1Char('{'));
    const qsizetype close = candidate.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close > open)
        return candidate.mid(open, close - open + 1);
    return candidate;
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString result = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

QString withoutControlCharacters(const QString& text, bool keepLineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (keepLineBreaks && (u == u'\n' || u == u'\t'))
            out.append(c);
        else if (keepLineBreaks && u == u'\r')
            continue;
        else if (u == u'\n' || u == u'\r' || u == u'\t')
            out.append(QLatin1Char(' '));
        else if (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u <= 0x9f))
            out.append(c);
    }
    return out;
}

QString oneLineExcerpt(const QByteArray& reply, qsizetype maxCharacters)
{
    const QString text = decodeUtf8Strict(reply).value_or(QString::fromUtf8(reply)).simplified();
    const QString excerpt = characterPrefix(text, maxCharacters);
    return excerpt.size() < text.size() ? excerpt + QStringLiteral("\u2026") : excerpt;
}

} // namespace ostrevane::text
