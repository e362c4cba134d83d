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

namespace {

bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f);
}

// Where the escape sequence that starts at `start` (ESC, or a C1 introducer) ends: one past its last
// character. A terminal acts on the whole sequence, so all of it goes, not just its first character. A
// string sequence (title, device control) left open ends at the next line break, so the rest of a
// text is not lost to it.
qsizetype escapeSequenceEnd(const QString& text, qsizetype start)
{
    const qsizetype size = text.size();
    char16_t kind = text[start].unicode();
    qsizetype i = start + 1;
    if (kind == 0x1b) {
        if (i >= size)
            return i;
        const char16_t next = text[i].unicode();
        switch (next) {
        case u'[': kind = 0x9b; break;
        case u']': kind = 0x9d; break;
        case u'P': kind = 0x90; break;
        case u'X': kind = 0x98; break;
        case u'^': kind = 0x9e; break;
        case u'_': kind = 0x9f; break;
        default:
            // ESC, intermediates (blank to '/'), then one final character ('0' to '~').
            while (i < size && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2f)
                ++i;
            if (i < size && text[i].unicode() >= 0x30 && text[i].unicode() <= 0x7e)
                ++i;
            return i;
        }
        ++i;
    }
    if (kind == 0x9b) {
        // Parameters and intermediates, then one final character; anything else ends it early and stays.
        while (i < size && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x3f)
            ++i;
        if (i < size && text[i].unicode() >= 0x40 && text[i].unicode() <= 0x7e)
            ++i;
        return i;
    }
    if (kind == 0x9d || kind == 0x90 || kind == 0x98 || kind == 0x9e || kind == 0x9f) {
        // Up to BEL, ST (ESC \ or its C1 form), or a line break.
        for (; i < size; ++i) {
            const char16_t u = text[i].unicode();
            if (u == 0x07 || u == 0x9c)
                return i + 1;
            if (u == 0x1b)
                return i + 1 < size && text[i + 1] == QLatin1Char('\\') ? i + 2 : i;
            if (u == u'\n' || u == u'\r')
                return i;
        }
        return i;
    }
    return start + 1;
}

} // namespace

QString withoutControlCharacters(const QString& text, bool keepLineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u == 0x1b || u == 0x9b || u == 0x9d || u == 0x90 || u == 0x98 || u == 0x9e || u == 0x9f) {
            i = escapeSequenceEnd(text, i);
            continue;
        }
        ++i;
        if (keepLineBreaks && (u == u'\n' || u == u'\t'))
            out.append(c);
        else if (keepLineBreaks && u == u'\r')
            continue;
        else if (u == u'\n' || u == u'\r' || u == u'\t')
            out.append(QLatin1Char(' '));
        else if (!isControl(u))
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
