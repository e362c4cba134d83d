/*
 * Tests the text helpers. Counting and cutting work on characters as the user sees them (grapheme
 * clusters), not UTF-16 units. Trimming covers Unicode white space. Strict UTF-8 decoding gives
 * nullopt on malformed bytes. Control characters and whole terminal escapes are removed. The
 * one-line excerpt of a byte reply collapses its breaks and cuts it with an ellipsis.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(Text, CountsUserPerceivedCharacters)
{
    struct Case {
        QString text;
        qsizetype count;
    };
    // Each case is one grapheme cluster count, whatever its size in code units. For example, the
    // Italian flag is two code points (four UTF-16 units) and counts as 1, and CR LF counts as 1.
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("hello"), 5},
        {QString::fromUtf8("🇮🇹"), 1},                                    // flag: two code points
        {QString::fromUtf8("👨‍👩‍👧‍👦"), 1},                                  // family: seven code points
        {QString::fromUtf8("e\xCC\x81"), 1},                            // e + combining acute
        {QString::fromUtf8("a😀b"), 3},                                 // surrogate pair
        {QStringLiteral("\r\n"), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.text.toStdString();
}

TEST(Text, PrefixNeverSplitsACharacter)
{
    const QString flags = QString::fromUtf8("🇮🇹🇫🇷🇩🇪");
    // A prefix of 2 keeps two whole flags, eight UTF-16 units. A count past the end returns the
    // text unchanged, and 0 returns an empty string.
    EXPECT_EQ(text::characterPrefix(flags, 2), QString::fromUtf8("🇮🇹🇫🇷"));
    EXPECT_EQ(text::characterPrefix(flags, 10), flags);
    EXPECT_EQ(text::characterPrefix(flags, 0), QString());
    EXPECT_EQ(text::characterPrefix(QStringLiteral("abc"), 2), QStringLiteral("ab"));
}

TEST(Text, TrimsWhiteSpaceAndLineBreaksAtBothEndsOnly)
{
    EXPECT_EQ(text::trimmed(QStringLiteral(" \n\t a  b \r\n")), QStringLiteral("a  b"));
    // U+2028 (line separator) and U+00A0 (no-break space) are trimmed too, so trimming goes beyond
    // ASCII white space.
    EXPECT_EQ(text::trimmed(QString::fromUtf8("\u2028x\u00A0")), QStringLiteral("x"));
    EXPECT_EQ(text::trimmed(QStringLiteral(" \n ")), QString());
}

TEST(Text, StrictUtf8RejectsMalformedBytes)
{
    EXPECT_EQ(text::decodeUtf8Strict(QByteArray("caf\xC3\xA9")), QString::fromUtf8("café"));
    // Empty input is a successful decode to an empty string, not nullopt.
    EXPECT_EQ(text::decodeUtf8Strict(QByteArray()), QString());
    EXPECT_FALSE(text::decodeUtf8Strict(QByteArray("ab\xFF")).has_value());
    EXPECT_FALSE(text::decodeUtf8Strict(QByteArray("\xC3")).has_value());          // cut short
    EXPECT_FALSE(text::decodeUtf8Strict(QByteArray("\xED\xA0\x80")).has_value());  // lone surrogate
    EXPECT_FALSE(text::decodeUtf8Strict(QByteArray("\xC0\xAF")).has_value());      // overlong
}

TEST(Text, WithoutControlCharactersKeepsEveryOtherCharacter)
{
    // In the default mode, tab, CR and LF each become a space, so "\r\n" gives two spaces. The
    // colour escape and U+0085 are dropped, and the flag and the accented letter are kept.
    EXPECT_EQ(text::withoutControlCharacters(QStringLiteral("a\tb\r\nc\x1b[0m\u0085d 🇮🇹 é")),
              QStringLiteral("a b  cd 🇮🇹 é"));
    // With the flag set to true, tab and LF are kept and only CR is dropped.
    EXPECT_EQ(text::withoutControlCharacters(QStringLiteral("a\tb\r\nc"), true), QStringLiteral("a\tb\nc"));
}

TEST(Text, WithoutControlCharactersDropsWholeTerminalEscapes)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"\x1b[1;31mred\x1b[0m done", u"red done"},                  // colours
        {u"\x1b]0;owned\x07title", u"title"},                          // window title ended by BEL
        {u"\x1b]2;owned\x1b\\title", u"title"},                        // ... and by ESC backslash
        {u"\u009b2Jclear \u009d0;t\u009cok", u"clear ok"},             // C1 introducers and terminator
        {u"\x1bPq#0;2;0\x1b\\after", u"after"},                        // device control string
        {u"a\x1b(Bb\x1b" u"7c\x1b=d", u"abcd"},                      // charset, save cursor, keypad
        {u"bell\x07 back\b\b\bspace", u"bell backspace"},
        {u"open \x1b]0;never ends\nnext line", u"open \nnext line"},  // unterminated: ends at the line
        {u"cut \x1b[", u"cut "},
        {u"\x1b[31", u""},
        {u"csi stops at \x1b[12\u00e9t\u00e9", u"csi stops at \u00e9t\u00e9"},
    };
    for (const auto& c : cases) {
        // Every case keeps line feeds. An unterminated title sequence is dropped only up to the
        // line break. A CSI ends at the first character outside its syntax, and that character is
        // kept, as in "été".
        EXPECT_EQ(text::withoutControlCharacters(QString::fromUtf16(c.in), true), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
    }
}

TEST(Text, OneLineExcerptOfAnUnreadableReply)
{
    // CR LF, runs of spaces and tabs each collapse to one space, and the ends are trimmed.
    EXPECT_EQ(text::oneLineExcerpt("<html>\r\n  <body>Bad\tGateway</body>\n</html>\n", 80),
              QStringLiteral("<html> <body>Bad Gateway</body> </html>"));
    EXPECT_EQ(text::oneLineExcerpt(" \r\n\t ", 80), QString());
    EXPECT_EQ(text::oneLineExcerpt(QByteArray("abcdef"), 6), QStringLiteral("abcdef"));
    // The limit counts characters: seven letters against 6 give the first six plus U+2026, while
    // exactly six stay as they are.
    EXPECT_EQ(text::oneLineExcerpt(QByteArray("abcdefg"), 6), QStringLiteral("abcdef\u2026"));
    // Cut between characters as the user sees them; malformed bytes do not stop the excerpt.
    EXPECT_EQ(text::oneLineExcerpt(QString::fromUtf8("\U0001F1EE\U0001F1F9").repeated(3).toUtf8(), 2),
              QString::fromUtf8("\U0001F1EE\U0001F1F9\U0001F1EE\U0001F1F9\u2026"));
    // Unlike decodeUtf8Strict, a malformed byte becomes U+FFFD here instead of failing the whole
    // excerpt.
    EXPECT_EQ(text::oneLineExcerpt(QByteArray("ok\xFF ok"), 80), QString::fromUtf8("ok\uFFFD ok"));
}
