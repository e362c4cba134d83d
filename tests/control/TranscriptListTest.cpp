#include "control/TranscriptList.h"

#include "core/TranscriptModel.h"
#include "tests/control/SessionViewFixture.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class TranscriptListTest : public test::SessionViewTest {
protected:
    Utterance line(Speaker speaker, const QString& text, QDateTime at = {})
    {
        return Utterance::make(speaker, text, at.isValid() ? at : clock.wallNow());
    }

    QScrollBar* bar(TranscriptList& list) { return list.scrollArea()->verticalScrollBar(); }

    // Waits until the list has followed to its last line (the follow is animated).
    bool atBottom(TranscriptList& list)
    {
        return test::waitUntil([&] { return bar(list)->maximum() > 0 && bar(list)->value() == bar(list)->maximum(); },
                               3s);
    }
};

TEST_F(TranscriptListTest, WithoutLinesItSaysWhetherItIsStillListening)
{
    TranscriptList list(*state->transcript());
    for (const auto& [running, text] : {std::pair{true, QStringLiteral("Listening for speech…")},
                                        std::pair{false, QStringLiteral("Nothing was said in this session.")}}) {
        list.setRunning(running);
        EXPECT_EQ(list.findChild<QLabel*>()->text(), text);
        EXPECT_FALSE(list.emptyState()->isHidden());
    }
}

TEST_F(TranscriptListTest, EachRunOfOneSpeakerHasOneHeaderWithItsFirstTime)
{
    const QDateTime nine = QDateTime(QDate(2026, 1, 5), QTime(9, 0, 59)).toLocalTime();
    AppStateProbe::setTranscript(*state, {line(Speaker::Me, QStringLiteral("One"), nine),
                                          line(Speaker::Me, QStringLiteral("Two"), nine.addSecs(2)),
                                          line(Speaker::Them, QStringLiteral("Three"), nine.addSecs(70)),
                                          line(Speaker::Me, QStringLiteral("Four"), nine.addSecs(130))});
    TranscriptList list(*state->transcript());
    ASSERT_EQ(list.shownRowCount(), 4);
    const struct {
        bool header;
        QString name;
        QString time;
    } expected[] = {
        // The second line's own time is past the minute, but its run's header keeps the first.
        {true, "You", "09:00"}, {false, "You", "09:01"}, {true, "Them", "09:02"}, {true, "You", "09:03"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TranscriptRow* row = list.shownRow(i);
        EXPECT_EQ(row->headerVisible(), expected[i].header);
        EXPECT_EQ(row->nameLabel()->text(), expected[i].name);
        EXPECT_EQ(row->timeLabel()->text(), expected[i].time);
        EXPECT_EQ(row->textLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(row->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_TRUE(list.emptyState()->isHidden());
}

TEST_F(TranscriptListTest, BubblesHugShortLinesOnTheirSideAndWrapLongOnesAt560)
{
    const QString longText = QStringLiteral("a long sentence that goes on ").repeated(20);
    AppStateProbe::setTranscript(*state, {line(Speaker::Me, QStringLiteral("Short")),
                                          line(Speaker::Them, QStringLiteral("Hi")),
                                          line(Speaker::Them, longText)});
    auto* list = new TranscriptList(*state->transcript());
    auto window = host(list, 800);
    list->resize(800, 460);
    window->resize(800, 460);
    window->show();
    QCoreApplication::processEvents();

    const QWidget* mine = list->shownRow(0)->bubble();
    const QWidget* theirs = list->shownRow(1)->bubble();
    const QWidget* wrapped = list->shownRow(2)->bubble();
    const auto leftIn = [&](const QWidget* w) { return w->mapTo(list, QPoint(0, 0)).x(); };
    const auto rightIn = [&](const QWidget* w) { return w->mapTo(list, QPoint(w->width(), 0)).x(); };
    EXPECT_LT(mine->width(), 120);
    EXPECT_GT(leftIn(mine), 500) << "the user's line sits on the right";
    EXPECT_LT(leftIn(theirs), 40) << "the other side's line sits on the left";
    EXPECT_LT(rightIn(theirs), 120);
    EXPECT_EQ(wrapped->width(), TranscriptList::kBubbleMaxWidthPx);
    EXPECT_GT(wrapped->height(), 3 * theirs->height()) << "the long line wraps onto several lines, whole";
    EXPECT_EQ(bar(*list)->maximum(), 0) << "three rows fit: the list is only as tall as its rows";
    window->grab().save(grabPath(QStringLiteral("transcript-bubbles")));
}

TEST_F(TranscriptListTest, AFullWindowDropsItsOldestRowForANewLineAndFollowsIt)
{
    state->startSession();
    for (int i = 0; i < 300; ++i)
        say(i % 3 == 0 ? Speaker::Them : Speaker::Me, QStringLiteral("Line %1").arg(i));
    auto* list = new TranscriptList(*state->transcript(), 300);
    auto window = host(list, 700);
    window->resize(700, 460);
    list->resize(700, 460);
    window->show();
    ASSERT_TRUE(atBottom(*list)) << "a list that comes up with lines starts at its end";

    // The rows already built stay; only the oldest goes.
    const TranscriptRow* second = list->shownRow(1);
    bar(*list)->setValue(0);
    say(Speaker::Them, QStringLiteral("The newest line"));
    ASSERT_EQ(list->shownRowCount(), 300);
    EXPECT_EQ(list->shownRow(0), second);
    EXPECT_EQ(list->firstModelRow(), 1);
    EXPECT_TRUE(list->shownRow(0)->headerVisible()) << "the first row shown always names its speaker";
    EXPECT_EQ(list->shownRow(299)->textLabel()->text(), QStringLiteral("The newest line"));
    EXPECT_TRUE(atBottom(*list));

    // Scrolled up, a redraw without a new line leaves the view where it is.
    bar(*list)->setValue(0);
    list->setRunning(false);
    QTest::qWait(TranscriptList::kScrollAnimationMs + 50);
    EXPECT_EQ(bar(*list)->value(), 0);

    state->clearSession();
    EXPECT_EQ(list->shownRowCount(), 0);
    EXPECT_FALSE(list->emptyState()->isHidden());
    window->grab().save(grabPath(QStringLiteral("transcript-cleared")));
}

} // namespace
