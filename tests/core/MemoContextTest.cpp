#include "core/MemoContext.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(MemoContextTest, AppendKeepsOneBlankLineAndReplaceDiscardsTheOldContext)
{
    struct Case {
        const char* context;
        const char* memo;
        UseTranscriptMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {"Agenda: budget", "Ask about Q3.", UseTranscriptMode::Append, "Agenda: budget\n\nAsk about Q3."},
        {"Agenda: budget\n\n\n", "Ask about Q3.", UseTranscriptMode::Append, "Agenda: budget\n\nAsk about Q3."},
        {"  \n\n \t", "Ask about Q3.", UseTranscriptMode::Append, "Ask about Q3."},
        {"", "Ask about Q3.", UseTranscriptMode::Append, "Ask about Q3."},
        {"Agenda: budget", "\n  Hello  \n", UseTranscriptMode::Append, "Agenda: budget\n\nHello"},
        {"Agenda: budget\nPeople: Dana", "Ask about Q3.", UseTranscriptMode::Replace, "Ask about Q3."},
        // A blank memo is never put in.
        {"Agenda: budget  ", " \n ", UseTranscriptMode::Replace, "Agenda: budget  "},
        {"Agenda: budget  ", "", UseTranscriptMode::Append, "Agenda: budget  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        EXPECT_EQ(contextWithMemo(QString::fromUtf8(c.context), QString::fromUtf8(c.memo), c.mode),
                  QString::fromUtf8(c.expected));
    }
}
