/*
 * Tests that AutoHeightScroll takes its content's natural height, at least 1 and at most its
 * limit, measured for the viewport's width, and that ContentHeightReporter reports the layout's
 * height for the current width. Block gives content a hint the test can change. Harness puts the
 * scroll above a stretch in a 300 by 1000 window, so the window never limits its height and the
 * stretch takes the spare room.
 */
#include "ui/AutoHeightScroll.h"
#include "ui/ContentHeightReporter.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrevane;

namespace {

// Content with a fixed natural height that the test can change.
class Block : public QWidget {
public:
    explicit Block(int heightPx) : m_height(heightPx) {}
    void setNaturalHeight(int heightPx)
    {
        m_height = heightPx;
        // Tells the layouts that the hint changed; without it the new height would not be seen.
        updateGeometry();
    }
    QSize sizeHint() const override { return {100, m_height}; }
    // Equal to the hint so a layout cannot squeeze the block below its height.
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_height;
};

void settle()
{
    // Several passes also run events posted while earlier ones were handled.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct Harness {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    AutoHeightScroll* scroll;
    explicit Harness(int maxHeight)
    {
        auto* layout = new QVBoxLayout(window.get());
        scroll = new AutoHeightScroll(maxHeight, window.get());
        layout->addWidget(scroll);
        layout->addStretch();
        window->resize(300, 1000);
    }
};

} // namespace

TEST(AutoHeightScroll, FollowsContentUpToItsLimit)
{
    const struct {
        int content;
        int expected;
        bool scrolls;
    } cases[] = {{200, 200, false}, {900, 360, true}, {360, 360, false}, {0, 1, false}};
    for (const auto& c : cases) {
        // A fresh harness each case, so every case starts unmeasured.
        Harness h(360);
        h.scroll->setContent(new Block(c.content));
        h.window->show();
        settle();
        EXPECT_EQ(h.scroll->height(), c.expected) << c.content;
        EXPECT_EQ(h.scroll->verticalScrollBar()->maximum() > 0, c.scrolls) << c.content;
    }
}

TEST(AutoHeightScroll, IsOneTallBeforeMeasuringAndWithoutContent)
{
    Harness h(360);
    // Before any content is set, both the measured and the allowed height are 1.
    EXPECT_EQ(h.scroll->contentHeight(), 1);
    EXPECT_EQ(h.scroll->maximumHeight(), 1);
    h.window->show();
    settle();
    EXPECT_EQ(h.scroll->height(), 1);
}

TEST(AutoHeightScroll, GrowsAndShrinksWithItsContent)
{
    Harness h(360);
    auto* block = new Block(100);
    h.scroll->setContent(block);
    h.window->show();
    settle();
    EXPECT_EQ(h.scroll->height(), 100);
    // Heights follow in both directions: 250 grows it, 1200 is cut to 360, 40 shrinks it again.
    block->setNaturalHeight(250);
    settle();
    EXPECT_EQ(h.scroll->height(), 250);
    block->setNaturalHeight(1200);
    settle();
    EXPECT_EQ(h.scroll->height(), 360);
    block->setNaturalHeight(40);
    settle();
    EXPECT_EQ(h.scroll->height(), 40);
}

TEST(AutoHeightScroll, MeasuresWrappedTextForTheViewportWidth)
{
    // A limit of 2000 so the wrapped text never reaches it.
    Harness h(2000);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString(QStringLiteral("word ")).repeated(200));
    label->setWordWrap(true);
    layout->addWidget(label);
    h.scroll->setContent(content);
    h.window->show();
    settle();
    const int wide = h.scroll->height();
    // Measured at the viewport's width, not at the window's.
    EXPECT_EQ(wide, label->heightForWidth(h.scroll->viewport()->width()));
    // At 150 px the text wraps onto more lines, so the height grows.
    h.window->resize(150, 1000);
    settle();
    EXPECT_GT(h.scroll->height(), wide);
    EXPECT_EQ(h.scroll->height(), content->heightForWidth(h.scroll->viewport()->width()));
}

TEST(AutoHeightScroll, ViewportIsTransparent)
{
    Harness h(360);
    // Neither fills its background, so the parent's shows through.
    EXPECT_FALSE(h.scroll->viewport()->autoFillBackground());
    EXPECT_FALSE(h.scroll->autoFillBackground());
}

TEST(ContentHeightReporter, ReportsTheNaturalHeightNotTheStretchedOne)
{
    QWidget card;
    auto* layout = new QVBoxLayout(&card);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(QStringLiteral("A cue that wraps onto more than one line when the card is narrow."));
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch();
    std::vector<int> reported;
    new ContentHeightReporter(&card, [&](int height) { reported.push_back(height); });
    // The stretch fills the 900 px, but the height reported is the layout's for width 200.
    card.resize(200, 900); // stretched far taller than its content
    card.show();
    settle();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), layout->totalHeightForWidth(200));
    // A bound that the stretched height of about 900 would break.
    EXPECT_LT(reported.back(), 300);

    const std::size_t before = reported.size();
    // Only a width change or new content changes what is reported.
    card.resize(200, 700); // only the height changed: nothing new to report
    settle();
    EXPECT_EQ(reported.size(), before);

    // Four times the text wraps onto more lines at width 200, so a new height comes.
    label->setText(label->text().repeated(4));
    settle();
    ASSERT_GT(reported.size(), before);
    EXPECT_EQ(reported.back(), layout->totalHeightForWidth(200));
}

TEST(ContentHeightReporter, ZeroIsNotPassedOn)
{
    QWidget empty;
    // A widget held at zero height.
    empty.setFixedSize(100, 0);
    int calls = 0;
    ContentHeightReporter reporter(&empty, [&](int) { ++calls; });
    empty.show();
    settle();
    // Measuring by hand still passes nothing on, and the reported height stays 0.
    reporter.measure();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(reporter.reportedHeight(), 0);
}
