/*
 * Table tests for contextWithMemo, which joins a memo to the meeting context, and boundedMemo,
 * which cuts long memos. Appending trims the memo and the context's trailing blank lines, then
 * puts exactly one blank line between them. A blank context gives the memo alone, replacing drops
 * the old context, and a blank memo leaves the context exactly as it was.
 */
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
        // Several cases share a context, so the trace narrows a failure to that group.
        SCOPED_TRACE(c.context);
        EXPECT_EQ(contextWithMemo(QString::fromUtf8(c.context), QString::fromUtf8(c.memo), c.mode),
                  QString::fromUtf8(c.expected));
    }
}

TEST(MemoContextTest, AMemoIsKeptToFortyThousandCharactersWithANoteOfTheCut)
{
    EXPECT_EQ(boundedMemo(QString(40000, QLatin1Char('a'))), QString(40000, QLatin1Char('a')));
    // 40,000 characters pass unchanged. At 40,001 the first 40,000 are kept and a note naming both
    // counts is added.
    EXPECT_EQ(boundedMemo(QString(40001, QLatin1Char('a'))),
              QString(40000, QLatin1Char('a')) +
                  QStringLiteral("\n\n[\u2026memo truncated at 40000 chars; full transcript is 40001 chars]"));
    // Counted as the user sees characters: 40,000 flags are 80,000 UTF-16 units and need no cut.
    const QString flag = QString::fromUtf8("\U0001F1EE\U0001F1F9");
    EXPECT_EQ(boundedMemo(flag.repeated(40000)), flag.repeated(40000));
    // At 40,002 flags the cut falls after the 40,000th whole flag, never inside one.
    EXPECT_TRUE(boundedMemo(flag.repeated(40002)).startsWith(flag.repeated(40000) + QStringLiteral("\n\n[")));
}
