#include "engine/cues/Prompts.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;

// The expected prompts under prompts/ are the product texts written out in full; they are kept
// apart from the builders on purpose, so a stray edit of either shows up here.
namespace {

QString expected(const char* name)
{
    return QString::fromUtf8(test::readSourceFile(QStringLiteral("tests/engine/cues/prompts/") + QLatin1String(name)));
}

const QString kBrief = QStringLiteral("Topic: Q3 pricing review\nParticipants: Dana (CFO)");

} // namespace

TEST(Prompts, MatchTheProductTextsCharacterForCharacter)
{
    EXPECT_EQ(buildCuePrompt(std::nullopt), expected("cue_no_brief.txt"));
    EXPECT_EQ(buildCuePrompt(kBrief), expected("cue_with_brief.txt"));
    EXPECT_EQ(buildAskPrompt(std::nullopt), expected("ask_no_brief.txt"));
    EXPECT_EQ(buildAskPrompt(kBrief), expected("ask_with_brief.txt"));
    EXPECT_EQ(buildDebriefPrompt(QStringLiteral("English"), std::nullopt), expected("debrief_english_no_brief.txt"));
    EXPECT_EQ(buildDebriefPrompt(QStringLiteral("Italian"), kBrief), expected("debrief_italian_with_brief.txt"));
}

TEST(Prompts, EmptyBriefIsNoBriefButABlankBriefIsInsertedAsGiven)
{
    EXPECT_EQ(buildCuePrompt(QString()), buildCuePrompt(std::nullopt));
    EXPECT_EQ(buildAskPrompt(QString()), buildAskPrompt(std::nullopt));
    EXPECT_EQ(buildDebriefPrompt(QStringLiteral("English"), QString()),
              buildDebriefPrompt(QStringLiteral("English"), std::nullopt));
    EXPECT_FALSE(buildCuePrompt(std::nullopt).contains(QLatin1String("SESSION BRIEF")));

    const QString blank = buildCuePrompt(QStringLiteral(" "));
    EXPECT_TRUE(blank.contains(QStringLiteral("use this aggressively):\n \n\n\nProduce 0-2 cues")));
    // A brief ending in a line feed leaves three empty lines before the rules.
    EXPECT_TRUE(buildAskPrompt(QStringLiteral("goals\n")).contains(QStringLiteral("goals\n\n\n\nRules:")));
}

TEST(Prompts, DebriefNamesTheLanguageTwice)
{
    const QString prompt = buildDebriefPrompt(QStringLiteral("English"), std::nullopt);
    EXPECT_TRUE(prompt.contains(QStringLiteral("better.\n\nWrite everything STRICTLY in English. Output ONLY valid JSON")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n- All string values in English.")));
    EXPECT_TRUE(buildCuePrompt(kBrief).endsWith(QStringLiteral("\nFor boring chunks return exactly: {\"cues\":[]}")));
    EXPECT_TRUE(buildCuePrompt(std::nullopt).endsWith(QStringLiteral("\nFor boring chunks return exactly: {\"cues\":[]}")));
}
