/*
 * Drives a TranscriptList over the transcript of the fixture's AppState, filled through the driver
 * and say, and checks it through its row accessors, bubble rectangles and pixels of grabbed
 * images. The tests cover the empty-state label, one header per run of a speaker, bubble sizing
 * and wrapping, laying out only rows that come into view, a capped row window that follows new
 * lines, and mouse selection with keyboard copy. Several save a grab under grabPath for a person
 * to look at.
 */
#include "control/TranscriptList.h"

#include "core/TranscriptModel.h"
#include "tests/control/SessionViewFixture.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Compares RGB only, ignoring alpha, each channel within tolerance: with 60, (0,122,255) matches
// (40,100,230).
bool colorNear(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class TranscriptListTest : public test::SessionViewTest {
protected:
    // A default, invalid time stands for now on the fixture's clock, so lines made without one
    // share that instant.
    Utterance line(Speaker speaker, const QString& text, QDateTime at = {})
    {
        return Utterance::make(speaker, text, at.isValid() ? at : clock.wallNow());
    }

    QScrollBar* bar(TranscriptList& list) { return list.verticalScrollBar(); }

    // Waits until the list has followed to its last line (the follow is animated).
    bool atBottom(TranscriptList& list)
    {
        // Requiring a positive maximum keeps a list that cannot scroll, where value and maximum
        // are both 0, from counting as followed.
        return test::waitUntil([&] { return bar(list)->maximum() > 0 && bar(list)->value() == bar(list)->maximum(); },
                               3s);
    }

    // The colour drawn at a point of the list's viewport.
    static QColor pixel(TranscriptList& list, QPoint at)
    {
        // Grabs the whole viewport on each call, so it sees the latest paint.
        return list.viewport()->grab().toImage().pixelColor(at);
    }
};

TEST_F(TranscriptListTest, WithoutLinesItSaysWhetherItIsStillListening)
{
    TranscriptList list(*state->transcript());
    // One list is switched between both states, so the label must follow setRunning, not the state
    // at construction.
    for (const auto& [running, text] : {std::pair{true, QStringLiteral("Listening for speech…")},
                                        std::pair{false, QStringLiteral("Nothing was said in this session.")}}) {
        list.setRunning(running);
        EXPECT_EQ(list.findChild<QLabel*>()->text(), text);
        EXPECT_FALSE(list.emptyState()->isHidden());
    }
}

TEST_F(TranscriptListTest, EachRunOfOneSpeakerHasOneHeaderWithItsFirstTime)
{
    // 09:00:59, so the second line at +2 s reads 09:01, and those at +70 s and +130 s read 09:02
    // and 09:03.
    const QDateTime nine = QDateTime(QDate(2026, 1, 5), QTime(9, 0, 59)).toLocalTime();
    driver->say({line(Speaker::Me, QStringLiteral("One"), nine),
                 line(Speaker::Me, QStringLiteral("Two"), nine.addSecs(2)),
                 line(Speaker::Them, QStringLiteral("Three"), nine.addSecs(70)),
                 line(Speaker::Me, QStringLiteral("Four"), nine.addSecs(130))});
    auto* list = new TranscriptList(*state->transcript());
    auto window = host(list, 700);
    window->resize(700, 460);
    list->resize(700, 460);
    window->show();
    QCoreApplication::processEvents();
    // ASSERT so the loop below never reads rows the list does not have.
    ASSERT_EQ(list->shownRowCount(), 4);
    const struct {
        bool header;
        QString name;
        QString time;
    } expected[] = {
        // The second line's own time is past the minute, but its run's header keeps the first.
        {true, "You", "09:00"}, {false, "You", "09:01"}, {true, "Them", "09:02"}, {true, "You", "09:03"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->headerShown(i), expected[i].header);
        EXPECT_EQ(TranscriptList::speakerName(list->shownUtterance(i)), expected[i].name);
        EXPECT_EQ(TranscriptList::timeText(list->shownUtterance(i).timestamp), expected[i].time);
    }
    // A header stands between a run's bubbles only where the speaker changes.
    EXPECT_LT(list->bubbleRect(1).top() - list->bubbleRect(0).bottom(), 10);
    EXPECT_GT(list->bubbleRect(2).top() - list->bubbleRect(1).bottom(), 15);
    // The headers are drawn in the speakers' colours, the user's on the right.
    const QImage picture = list->viewport()->grab().toImage();
    // Clamps to the image because a strip 18 px above the first bubble can reach above the
    // viewport.
    const auto hasColourIn = [&](QRect area, QColor colour) {
        for (int y = std::max(0, area.top()); y <= std::min(picture.height() - 1, area.bottom()); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(picture.width() - 1, area.right()); ++x)
                if (colorNear(picture.pixelColor(x, y), colour, 60))
                    return true;
        return false;
    };
    // The user's header is looked for at the bubble's right end, the other side's at its left,
    // each in an 80 by 16 strip just above the bubble.
    const QRect youHeader(list->bubbleRect(0).right() - 80, list->bubbleRect(0).top() - 18, 80, 16);
    const QRect themHeader(list->bubbleRect(2).left(), list->bubbleRect(2).top() - 18, 80, 16);
    EXPECT_TRUE(hasColourIn(youHeader, Theme::systemBlue()));
    EXPECT_TRUE(hasColourIn(themHeader, Theme::systemOrange()));
    EXPECT_TRUE(list->emptyState()->isHidden());
    window->grab().save(grabPath(QStringLiteral("transcript-headers")));
}

TEST_F(TranscriptListTest, BubblesHugShortLinesOnTheirSideAndWrapLongOnesAt560)
{
    // 29 characters repeated 20 times, 580 in all, far more than one bubble line holds.
    const QString longText = QStringLiteral("a long sentence that goes on ").repeated(20);
    driver->say({line(Speaker::Me, QStringLiteral("Short")), line(Speaker::Them, QStringLiteral("Hi")),
                 line(Speaker::Them, longText), line(Speaker::Me, QStringLiteral("First paragraph\nsecond one"))});
    auto* list = new TranscriptList(*state->transcript());
    auto window = host(list, 800);
    list->resize(800, 460);
    window->resize(800, 460);
    window->show();
    QCoreApplication::processEvents();

    const QRect mine = list->bubbleRect(0);
    const QRect theirs = list->bubbleRect(1);
    const QRect wrapped = list->bubbleRect(2);
    EXPECT_LT(mine.width(), 120);
    EXPECT_GT(mine.left(), 500) << "the user's line sits on the right";
    EXPECT_LT(theirs.left(), 40) << "the other side's line sits on the left";
    EXPECT_LT(theirs.right(), 120);
    // The long line fills the widest bubble, 560 px by the test's name, while the short ones stay
    // under 120 px.
    EXPECT_EQ(wrapped.width(), TranscriptList::kBubbleMaxWidthPx);
    EXPECT_GT(list->textLineCount(2), 3) << "the long line wraps onto several lines, whole";
    EXPECT_GT(wrapped.height(), 3 * theirs.height());
    EXPECT_EQ(list->textLineCount(3), 2) << "a line break in a line starts a new line";
    EXPECT_EQ(bar(*list)->maximum(), 0) << "the rows fit: the list is only as tall as its rows";

    // Narrower than a bubble: the bubbles wrap within the list and stay inside it.
    window->resize(420, 460);
    list->resize(420, 460);
    QCoreApplication::processEvents();
    EXPECT_LE(list->bubbleRect(2).right(), list->viewport()->width());
    EXPECT_GT(list->textLineCount(2), 6);
    window->grab().save(grabPath(QStringLiteral("transcript-bubbles")));
}

TEST_F(TranscriptListTest, OnlyTheRowsThatComeIntoViewAreLaidOut)
{
    // Lines too long for one line need a layout to draw; only the visible ones get one.
    QList<Utterance> lines;
    for (int i = 0; i < 300; ++i)
        lines.append(line(i % 2 ? Speaker::Them : Speaker::Me,
                          QStringLiteral("Line %1 of a meeting that runs long enough to wrap inside its bubble, on and on "
                                         "and on, past the width of the bubble.")
                              .arg(i)));
    driver->say(lines);
    // The second argument caps the rows shown at 300, as the next test checks by adding a 301st
    // line.
    auto* list = new TranscriptList(*state->transcript(), 300);
    auto window = host(list, 700);
    window->resize(700, 460);
    list->resize(700, 460);
    window->show();
    ASSERT_TRUE(atBottom(*list)) << "a list that comes up with lines starts at its end";
    // Grabbing paints the window, and painting lays out the visible rows, so the count is read
    // after it.
    window->grab();
    const int laidOut = list->laidOutRowCount();
    EXPECT_GT(laidOut, 0);
    EXPECT_LT(laidOut, 300);
    // Scrolling to the top lays out the rows seen there, no others.
    bar(*list)->setValue(0);
    window->grab();
    // Rows laid out at the bottom still count, so the bound allows those, as many again at the
    // top, and a small margin.
    EXPECT_LT(list->laidOutRowCount(), 2 * laidOut + 10);
}

TEST_F(TranscriptListTest, AFullWindowDropsItsOldestRowForANewLineAndFollowsIt)
{
    state->session()->startSession();
    // Every third line from the first is the other side's, so runs go one Them line, then two of
    // the user's.
    for (int i = 0; i < 300; ++i)
        say(i % 3 == 0 ? Speaker::Them : Speaker::Me, QStringLiteral("Line %1").arg(i));
    auto* list = new TranscriptList(*state->transcript(), 300);
    auto window = host(list, 700);
    window->resize(700, 460);
    list->resize(700, 460);
    window->show();
    ASSERT_TRUE(atBottom(*list)) << "a list that comes up with lines starts at its end";

    // Scrolled to the top before the new line, so following it means crossing the whole list.
    bar(*list)->setValue(0);
    say(Speaker::Them, QStringLiteral("The newest line"));
    ASSERT_EQ(list->shownRowCount(), 300);
    EXPECT_EQ(list->firstModelRow(), 1);
    EXPECT_EQ(list->shownUtterance(0).text, QStringLiteral("Line 1"));
    EXPECT_TRUE(list->headerShown(0)) << "the first row shown always names its speaker";
    EXPECT_EQ(list->shownUtterance(299).text, QStringLiteral("The newest line"));
    EXPECT_TRUE(atBottom(*list)) << "a new line is followed even from far above";

    // Scrolled up, a redraw without a new line leaves the view where it is, and so does a resize.
    bar(*list)->setValue(0);
    list->setRunning(false);
    window->resize(720, 480);
    list->resize(720, 480);
    // Waits out the scroll animation plus 50 ms, so a follow, had one started, would have reached
    // its end.
    QTest::qWait(TranscriptList::kScrollAnimationMs + 50);
    EXPECT_EQ(bar(*list)->value(), 0);

    // At the end, the list stays there when its height changes.
    say(Speaker::Me, QStringLiteral("One more"));
    ASSERT_TRUE(atBottom(*list));
    window->resize(720, 300);
    list->resize(720, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(*list)->value(), bar(*list)->maximum());

    state->clearSession();
    EXPECT_EQ(list->shownRowCount(), 0);
    EXPECT_FALSE(list->emptyState()->isHidden());
    window->grab().save(grabPath(QStringLiteral("transcript-cleared")));
}

TEST_F(TranscriptListTest, TextIsSelectedWithTheMouseAndCopiedWithTheKeyboard)
{
    driver->say({line(Speaker::Them, QStringLiteral("Budget is forty thousand")),
                 line(Speaker::Me, QStringLiteral("Timeline is Q3"))});
    auto* list = new TranscriptList(*state->transcript());
    auto window = host(list, 700);
    window->resize(700, 300);
    list->resize(700, 300);
    window->show();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();

    // A drag from inside the first bubble to the end of the second selects across both lines.
    QWidget* viewport = list->viewport();
    const QRect first = list->bubbleRect(0);
    const QRect second = list->bubbleRect(1);
    // A point just inside the first bubble's left edge, on its middle line.
    const QPoint start(first.left() + 11 + 1, first.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The drag ends 2 px short of the second bubble's right edge.
    QTest::mouseMove(viewport, QPoint(second.right() - 2, second.center().y()));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(second.right() - 2, second.center().y()));
    // Text selected across bubbles joins their lines with a newline.
    EXPECT_EQ(list->selectedText(), QStringLiteral("Budget is forty thousand\nTimeline is Q3"));
    EXPECT_TRUE(colorNear(pixel(*list, QPoint(first.left() + 30, first.center().y())),
                                list->palette().color(QPalette::Highlight), 40))
        << "the selection is drawn";

    // Emptied first so the text read back can only come from Ctrl+C.
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Budget is forty thousand\nTimeline is Q3"));

    // A double click takes one word; a click elsewhere clears.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(second.right() - 6, second.center().y()));
    EXPECT_EQ(list->selectedText(), QStringLiteral("Q3"));
    // A single click inside the first bubble clears the word selected in the second.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(first.left() + 20, first.center().y()));
    EXPECT_TRUE(list->selectedText().isEmpty());
}

} // namespace
