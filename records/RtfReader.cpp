#include "records/RtfReader.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>

namespace ostrevane {

namespace {

// Windows-1252, the code page nearly every RTF writer declares, for bytes 0x80-0x9F; the rest is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD,
    0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0xFFFD, 0x017E, 0x0178};

// Bytes 0x80 to 0x9F are looked up in the table. Every other byte maps to the code point with the
// same value.
QChar fromCodePage(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kCp1252High[byte - 0x80]);
    return QChar(char16_t(byte));
}

// Groups that hold no body text.
const QSet<QByteArray>& skippedDestinations()
{
    // A destination word sets skip for the rest of its group, and for groups nested inside it.
    static const QSet<QByteArray> names{
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "objdata", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "themedata",
        "colorschememapping", "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl",
        "generator", "xmlnstbl", "mmathPr", "filetbl", "revtbl", "fldinst", "bkmkstart", "bkmkend",
        "pgdsctbl", "userprops", "docvar", "listtext", "pntext", "pntxta", "pntxtb", "nonshppict"};
    return names;
}

const QHash<QByteArray, QString>& wordTexts()
{
    // Paragraph, line, section, page and row breaks all become a newline; tab and cell become a
    // tab.
    static const QHash<QByteArray, QString> texts{
        {"par", QStringLiteral("\n")},      {"line", QStringLiteral("\n")},      {"sect", QStringLiteral("\n")},
        {"page", QStringLiteral("\n")},     {"row", QStringLiteral("\n")},       {"tab", QStringLiteral("\t")},
        {"cell", QStringLiteral("\t")},     {"emdash", QString(QChar(0x2014))},  {"endash", QString(QChar(0x2013))},
        {"bullet", QString(QChar(0x2022))}, {"lquote", QString(QChar(0x2018))},  {"rquote", QString(QChar(0x2019))},
        {"ldblquote", QString(QChar(0x201C))}, {"rdblquote", QString(QChar(0x201D))},
        {"emspace", QStringLiteral(" ")},   {"enspace", QStringLiteral(" ")},    {"qmspace", QStringLiteral(" ")}};
    return texts;
}

// A '{' that would push past this depth makes the whole read fail.
constexpr qsizetype kMaxGroupDepth = 1000;

struct GroupState {
    bool skip = false;
    int fallbackCount = 1; // characters that follow \uN as its stand-in for older readers
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<QString> RtfReader::plainText(const QByteArray& rtf)
{
    if (!rtf.startsWith("{\\rtf"))
        return std::nullopt;

    QString out;
    QList<GroupState> stack;
    GroupState state;
    int pendingFallback = 0;
    const qsizetype size = rtf.size();

    auto put = [&](const QString& text) {
        if (pendingFallback > 0) {
            --pendingFallback;
            return;
        }
        if (!state.skip)
            out += text;
    };

    qsizetype i = 0;
    while (i < size) {
        const char c = rtf[i];
        if (c == '{') {
            // No real document nests this deep; following hostile input would only grow the stack.
            if (stack.size() >= kMaxGroupDepth)
                return std::nullopt;
            // Pushes a copy of the current state, so the inner group starts with the outer group's
            // settings.
            stack.append(state);
            ++i;
        } else if (c == '}') {
            if (!stack.isEmpty())
                state = stack.takeLast();
            pendingFallback = 0;
            ++i;
        } else if (c == '\r' || c == '\n') {
            // Raw line breaks in RTF are only layout; real breaks come from \par and \line.
            ++i;
        } else if (c != '\\') {
            put(QString(fromCodePage(static_cast<unsigned char>(c))));
            ++i;
        } else if (i + 1 >= size) {
            // A lone backslash at the very end is ignored.
            ++i;
        } else if (isLetter(rtf[i + 1])) {
            qsizetype j = i + 1;
            while (j < size && isLetter(rtf[j]))
                ++j;
            const QByteArray word = rtf.mid(i + 1, j - i - 1);
            bool hasParameter = false;
            qint64 parameter = 0;
            // The 12-character limit counts a leading '-'. A '-' not followed by a digit is reset
            // to text.
            const qsizetype numberStart = j;
            if (j < size && rtf[j] == '-')
                ++j;
            if (j < size && isDigit(rtf[j])) {
                while (j < size && isDigit(rtf[j]) && j - numberStart < 12)
                    ++j;
                hasParameter = true;
                parameter = rtf.mid(numberStart, j - numberStart).toLongLong();
            } else {
                j = numberStart;
            }
            // A single space ends a control word and is part of it, not of the text.
            if (j < size && rtf[j] == ' ')
                ++j;
            i = j;

            if (word == "bin") {
                // Skips the binary payload. The parameter is clamped to the bytes left, and a
                // negative one skips nothing.
                i += std::clamp<qint64>(parameter, 0, size - i);
            } else if (word == "u" && hasParameter) {
                const char16_t unit = static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter);
                if (pendingFallback > 0)
                    --pendingFallback;
                else if (!state.skip)
                    out += QChar(unit);
                pendingFallback = state.fallbackCount;
            } else if (word == "uc" && hasParameter) {
                // The count stays in force until the end of the current group.
                state.fallbackCount = static_cast<int>(std::clamp<qint64>(parameter, 0, 16));
            } else if (skippedDestinations().contains(word)) {
                state.skip = true;
            } else if (const auto it = wordTexts().constFind(word); it != wordTexts().constEnd()) {
                put(*it);
            } else if (pendingFallback > 0) {
                --pendingFallback;
            }
        } else {
            const char symbol = rtf[i + 1];
            i += 2;
            switch (symbol) {
            case '\'': {
                bool ok = false;
                // Reads the two hex digits after \'. If they do not parse, nothing is emitted and
                // those characters are read as ordinary text.
                const int byte = rtf.mid(i, 2).toInt(&ok, 16);
                if (ok) {
                    i += 2;
                    put(QString(fromCodePage(static_cast<unsigned char>(byte))));
                }
                break;
            }
            case '*':
                // An optional destination that a reader not knowing it must skip.
                state.skip = true;
                break;
            case '\\':
            case '{':
            case '}':
                put(QString(QLatin1Char(symbol)));
                break;
            case '~':
                put(QString(QChar(0x00A0)));
                break;
            case '_':
                // \_ is a non-breaking hyphen, written here as a plain hyphen.
                put(QStringLiteral("-"));
                break;
            case '\r':
            case '\n':
                // A backslash before a line break acts as a paragraph break.
                put(QStringLiteral("\n"));
                break;
            default:
                break;
            }
        }
    }
    return out;
}

} // namespace ostrevane
