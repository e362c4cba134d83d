#include "platform/Logging.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

OSTREVANE_LOGGING_CATEGORY(lcLoggingTest, "Pipeline")

using namespace ostrevane;

TEST(Logging, CategoryLivesUnderTheProductSubsystem)
{
    EXPECT_STREQ(lcLoggingTest().categoryName(), "com.dunmorra.Ostrevane.Pipeline");
}

TEST(Logging, ConsoleLineIsTagInBracketsThenText)
{
    test::ConsoleCapture capture;
    consoleLine(QStringLiteral("SessionStore"), QStringLiteral("session JSON write failed: disk full"));
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("[SessionStore] session JSON write failed: disk full")});
}

TEST(Logging, ConsoleLinesCarryNoControlCharacterOfAPeer)
{
    test::ConsoleCapture capture;
    // An error body with a terminal escape sequence (as ESC and as the one-character C1 form), a
    // carriage return that would overwrite the line, and a bell.
    consoleLine(QStringLiteral("Pipeline"), QStringLiteral("Translation error: OpenRouter 500: \x1b[2J\x1b]0;owned\x07"
                                                           "bad\r\nnext \u009b31mred\x7f"));
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral("[Pipeline] Translation error: OpenRouter 500: [2J]0;ownedbad\nnext 31mred")});
}
