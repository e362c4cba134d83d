/*
 * Checks the filters that clean up transcribed lines. It covers which whole utterances count as
 * noise and how a line is cut into an echo word set. It covers how EchoSuppressor matches new
 * lines against recently remembered THEM lines, with a two-second age limit and a cap of 32
 * entries. It also checks that the translation prompt matches a reference text file.
 */
#include "engine/UtteranceFilter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(UtteranceFilter, NoisePhrasesAndTheTwoCharacterRule)
{
    struct Case {
        const char* text;
        bool noise;
    };
    // Noise is judged on the whole trimmed text. Phrases like "Thank you." count, but the same
    // words inside a longer sentence do not. Fewer than two characters also count: "Hi" is kept,
    // while "I" and "" are not.
    const Case cases[] = {
        {"Thank you.", true},       {"Thank you for coming", false}, {"  OK  ", true},
        {"Hi", false},              {"I", true},                     {"", true},
        {"[BLANK_AUDIO]", true},    {" \n", true},                  {"Thanks for watching!", true},
        {"you know", false},        {"\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9", true}, // one flag: one character
        {"...", true},              {"(Silence)", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNoiseUtterance(QString::fromUtf8(c.text)), c.noise) << c.text;
}

TEST(UtteranceFilter, EchoWordSetSplitsAtPunctuationAndDropsSingleCharacters)
{
    // Apostrophes, hyphens, colons and whitespace split words, and words are lower-cased.
    // Single-character tokens such as "A", "b" and "7" are dropped, while "42" stays.
    EXPECT_EQ(echoWordSet(QStringLiteral("we'll ship-it: A b 42 7\tnow\nOK")),
              (QSet<QString>{QStringLiteral("we"), QStringLiteral("ll"), QStringLiteral("ship"), QStringLiteral("it"),
                             QStringLiteral("42"), QStringLiteral("now"), QStringLiteral("ok")}));
    // Accented letters stay inside their word, so splitting goes by letters and not by ASCII.
    EXPECT_EQ(echoWordSet(QString::fromUtf8("Caf\xC3\xA9 na\xC3\xAFve")),
              (QSet<QString>{QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("na\xC3\xAFve")}));
    EXPECT_TRUE(echoWordSet(QStringLiteral("a b c")).isEmpty());
}

TEST(EchoSuppressor, DropsAnEchoWithinTwoSecondsOnly)
{
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    EchoSuppressor echoes;
    const QString them = QStringLiteral("we should ship the release on friday");
    echoes.remember(them, them, t0);

    // At 1.5 s old the remembered line is still inside the window.
    echoes.prune(t0.addMSecs(1500));
    const auto match = echoes.findEcho(QStringLiteral("we should ship the release friday"));
    ASSERT_TRUE(match.has_value());
    // The probe shares six words with the seven distinct words of the remembered line, which are
    // also the union of both sets: 6/7 ≈ 0.857.
    EXPECT_NEAR(match->similarity, 6.0 / 7.0, 1e-9);
    EXPECT_EQ(QString::asprintf("%.2f", match->similarity), QStringLiteral("0.86"));
    EXPECT_EQ(match->themText, them);

    // Dropping one-letter words leaves an empty set, which matches nothing.
    EXPECT_FALSE(echoes.findEcho(QStringLiteral("a b c d")).has_value()); // only one-letter words
    EXPECT_FALSE(echoes.findEcho(QStringLiteral("completely different words here")).has_value());

    echoes.prune(t0.addMSecs(2000)); // exactly two seconds old: kept
    EXPECT_EQ(echoes.size(), 1);
    // One millisecond past two seconds removes the entry, so the limit itself is inclusive.
    echoes.prune(t0.addMSecs(2001));
    EXPECT_EQ(echoes.size(), 0);
}

TEST(EchoSuppressor, KeepsTheNewest32)
{
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    EchoSuppressor echoes;
    for (int i = 0; i < 40; ++i) {
        // Each line's words carry its own index, so a probe can match only its own entry.
        const QString line = QStringLiteral("alpha%1 beta%1").arg(i);
        echoes.remember(line, line, t0);
    }
    EXPECT_EQ(echoes.size(), 32);
    EXPECT_FALSE(echoes.findEcho(QStringLiteral("alpha7 beta7")).has_value()); // among the oldest eight: gone
    EXPECT_TRUE(echoes.findEcho(QStringLiteral("alpha8 beta8")).has_value());
    EXPECT_TRUE(echoes.findEcho(QStringLiteral("alpha39 beta39")).has_value());
}

TEST(TranslationPrompt, IsTheInterpreterTextWithTheLanguageTwice)
{
    // The expected prompt lives in the source tree, so a change to the prompt needs that file
    // changed too.
    EXPECT_EQ(buildTranslationPrompt(QStringLiteral("Italian")),
              QString::fromUtf8(test::readSourceFile(QStringLiteral("tests/engine/pipeline/translation_prompt_italian.txt"))));
}
