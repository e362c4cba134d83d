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
