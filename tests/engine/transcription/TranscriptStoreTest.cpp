/*
 * Checks that the store keeps only the newest 200 utterances while counting every append, and that
 * recentText joins the utterances inside a window of seconds before the clock's wall time as
 * SPEAKER: text lines, the cutoff itself included.
 */
#include "engine/transcription/TranscriptStore.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

TEST(TranscriptStore, KeepsTheNewest200AndCountsEveryAppend)
{
    ManualClock clock;
    TranscriptStore store(clock);
    for (int i = 1; i <= 201; ++i)
        store.append(Utterance::make(Speaker::Me, QString::number(i), clock.wallNow()));
    ASSERT_EQ(store.utterances().size(), 200);
    EXPECT_EQ(store.utterances().first().text, QStringLiteral("2"));
    EXPECT_EQ(store.utterances().last().text, QStringLiteral("201"));
    EXPECT_EQ(store.appendedCount(), 201);
}

TEST(TranscriptStore, RecentTextWindowIsInclusiveAtTheCutoff)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(10, 2, 0), Qt::UTC));
    TranscriptStore store(clock);
    EXPECT_EQ(store.recentText(240), QString());

    const QDateTime now = clock.wallNow();
    // 240001 ms is one millisecond beyond the 240 s window, so this utterance is left out, while
    // exactly 240 s is kept.
    store.append(Utterance::make(Speaker::Me, QStringLiteral("too old"), now.addMSecs(-240001)));
    store.append(Utterance::make(Speaker::Them, QStringLiteral("at the cutoff"), now.addSecs(-240)));
    store.append(Utterance::make(Speaker::Me, QStringLiteral("two\nlines"), now.addSecs(-115)));
    // A time after now still counts, and its blanks survive untrimmed.
    store.append(Utterance::make(Speaker::Them, QStringLiteral(" future "), now.addSecs(60)));
    EXPECT_EQ(store.recentText(240),
              QStringLiteral("THEM: at the cutoff\nME: two\nlines\nTHEM:  future "));

    // After 1000 s every timestamp is older than the cutoff.
    clock.advance(1000s);
    EXPECT_EQ(store.recentText(240), QStringLiteral(""));
}
