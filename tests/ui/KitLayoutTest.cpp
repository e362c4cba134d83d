// The kit's pieces for text that must fit and for motion: a label of at most N whole lines, the two-part
// row, the motion helper's switch to no motion at all, and the column whose rows move to their places.
#include "ui/LineClampLabel.h"
#include "ui/Motion.h"
#include "ui/MovingColumn.h"
#include "ui/SplitRowLayout.h"

#include <QApplication>
#include <QLabel>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(LineClampLabel, ShowsWholeLinesUpToItsLimitAndTheRestOnHover)
{
    LineClampLabel label(QString(), 2);
    const int line = QFontMetrics(label.font()).lineSpacing();
    EXPECT_EQ(label.heightForWidth(200), line) << "an empty label keeps one line's height";

    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve (end)");
    const struct {
        int maxLines;
        int width;
        int lines;
        bool elided;
    } cases[] = {{2, 2000, 1, false}, {2, 120, 2, true}, {1, 120, 1, true}, {5, 120, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxLines << " lines at " << c.width);
        label.setText(words);
        label.setMaxLines(c.maxLines);
        label.resize(c.width, label.heightForWidth(c.width));
        label.grab(); // the tooltip is settled when the label is drawn
        EXPECT_LE(label.shownLines().size(), c.lines);
        EXPECT_EQ(label.isElided(), c.elided);
        EXPECT_EQ(label.height(), label.shownLines().size() * line);
        EXPECT_EQ(label.toolTip().contains(QStringLiteral("(end)")), c.elided);
        if (c.elided) {
            EXPECT_TRUE(label.shownLines().last().endsWith(QStringLiteral("…")));
        }
    }

    // A line break starts a new line; a tooltip its owner gave stays.
    label.setMaxLines(3);
    label.setText(QStringLiteral("first\nsecond"));
    label.resize(400, label.heightForWidth(400));
    EXPECT_EQ(label.shownLines(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    label.setToolTip(QStringLiteral("the owner's"));
    label.setText(words.repeated(10));
    label.resize(100, label.heightForWidth(100));
    label.grab();
    EXPECT_TRUE(label.isElided());
    EXPECT_EQ(label.toolTip(), QStringLiteral("the owner's"));
    // However long the text, the label asks for little width: it never widens what holds it.
    EXPECT_LT(label.minimumSizeHint().width(), 80);
}

TEST(SplitRowLayout, TheTrailingPartGoesUnderTheLeadingOneOnlyWhenBothDoNotFit)
{
    QWidget row;
    auto* layout = new SplitRowLayout(&row);
    auto* leading = new QLabel(QStringLiteral("A caption of some length"));
    auto* trailing = new QLabel(QStringLiteral("Buttons buttons buttons"));
    layout->setParts(leading, trailing);
    const int both = leading->sizeHint().width() + layout->spacing() + trailing->sizeHint().width();

    row.resize(both + 20, layout->heightForWidth(both + 20));
    layout->setGeometry(row.rect());
    EXPECT_FALSE(layout->isStacked());
    EXPECT_EQ(trailing->geometry().right(), row.width() - 1) << "at the right edge";
    EXPECT_EQ(row.height(), std::max(leading->sizeHint().height(), trailing->sizeHint().height()));

    row.resize(both - 10, layout->heightForWidth(both - 10));
    layout->setGeometry(row.rect());
    EXPECT_TRUE(layout->isStacked());
    EXPECT_EQ(trailing->x(), 0);
    EXPECT_GE(trailing->y(), leading->geometry().bottom());
    EXPECT_LE(layout->minimumSize().width(), both - 10);
}

TEST(Motion, WithoutMotionAChangeHappensAtOnceAndNoEffectIsLeft)
{
    const double scale = Motion::durationScale();
    Motion::setDurationScale(0);
    QWidget widget;
    double seen = -1;
    bool done = false;
    EXPECT_EQ(Motion::run(&widget, 350, QEasingCurve::InOutQuad, [&](double p) { seen = p; }, [&] { done = true; }),
              nullptr);
    EXPECT_EQ(seen, 1.0);
    EXPECT_TRUE(done);
    EXPECT_EQ(Motion::fade(&widget, 0, 1, 350), nullptr);
    EXPECT_EQ(widget.graphicsEffect(), nullptr);

    Motion::setDurationScale(1);
    QVariantAnimation* fade = Motion::fade(&widget, 0, 1, 50);
    ASSERT_NE(fade, nullptr);
    EXPECT_NE(widget.graphicsEffect(), nullptr) << "faded through an effect";
    fade->setCurrentTime(fade->duration());
    QApplication::processEvents();
    EXPECT_EQ(widget.graphicsEffect(), nullptr) << "which goes when the fade ends";
    Motion::setDurationScale(scale);
}

// Rows of fixed heights in a shown column; the animation of a glide is driven by hand.
TEST(MovingColumn, RowsMoveFromTheirOldPlacesToTheirNewOnesAndEndExactlyThere)
{
    const double scale = Motion::durationScale();
    Motion::setDurationScale(1);
    QWidget host;
    auto* column = new MovingColumn(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto row = [&](int height) {
        auto* widget = new QWidget(&host);
        widget->setFixedHeight(height);
        widget->show();
        return widget;
    };
    QWidget* a = row(40);
    QWidget* b = row(30);
    column->addStretch(1);
    column->placeRows({a, b});
    host.resize(200, 400);
    host.show();
    QApplication::processEvents();
    ASSERT_EQ(b->y(), 48);

    // A row of 60 comes on top: a and b are to move down by 68, starting where they stood.
    column->notePlaces();
    column->placeRows({row(60), a, b});
    column->glide(180, QEasingCurve::Linear);
    auto* run = column->findChild<QVariantAnimation*>();
    ASSERT_NE(run, nullptr);
    run->pause();
    EXPECT_EQ(a->y(), 0);
    EXPECT_EQ(b->y(), 48);
    run->setCurrentTime(90);
    EXPECT_EQ(a->y(), 34);
    EXPECT_EQ(b->y(), 82);
    // A layout pass half way (the column resized) keeps them half way, not at their places.
    host.resize(180, 400);
    QApplication::processEvents();
    EXPECT_EQ(a->y(), 34);
    EXPECT_EQ(a->width(), 180);
    // A second change half way starts from where the rows are drawn.
    column->notePlaces();
    column->removeWidget(a);
    a->hide();
    column->glide(180, QEasingCurve::Linear);
    EXPECT_EQ(b->y(), 82) << "it goes on from where it stood";
    ASSERT_TRUE(column->isGliding());
    column->finish();
    EXPECT_FALSE(column->isGliding());
    EXPECT_EQ(b->y(), 68);
    EXPECT_EQ(b->pos(), column->placeOf(b));
    EXPECT_EQ(host.graphicsEffect(), nullptr);
    EXPECT_EQ(b->graphicsEffect(), nullptr);

    // Without motion the rows are at their places at once.
    Motion::setDurationScale(0);
    column->notePlaces();
    column->placeRows({row(10)});
    column->glide(180, QEasingCurve::Linear);
    EXPECT_FALSE(column->isGliding());
    QApplication::processEvents();
    EXPECT_EQ(b->y(), 86);
    Motion::setDurationScale(scale);
}

// A row that goes closes its room where it stood while the row below moves up into it; the column keeps its
// extent until they have settled, and then says so.
TEST(MovingColumn, ARowThatGoesClosesItsRoomWhileTheColumnKeepsItsExtentUntilTheRowsSettle)
{
    const double scale = Motion::durationScale();
    Motion::setDurationScale(1);
    QWidget host;
    auto* column = new MovingColumn(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    int settled = 0;
    column->setOnSettled([&] { ++settled; });
    const auto row = [&](int height) {
        auto* widget = new QWidget(&host);
        widget->setFixedHeight(height);
        widget->show();
        return widget;
    };
    QWidget* a = row(40);
    QWidget* b = row(30);
    QWidget* c = row(20);
    column->placeRows({a, b, c});
    host.resize(200, 114);
    host.show();
    QApplication::processEvents();
    ASSERT_EQ(c->y(), 86);
    ASSERT_EQ(column->sizeHint().height(), 106);

    column->notePlaces();
    bool gone = false;
    column->leave(b, [&] { gone = true; });
    column->glide(180, QEasingCurve::Linear);
    auto* run = column->findChild<QVariantAnimation*>();
    ASSERT_NE(run, nullptr);
    run->pause();
    EXPECT_FALSE(gone);
    EXPECT_EQ(column->leavingRows(), QList<QWidget*>{b});
    EXPECT_TRUE(b->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(column->shownRect(b), QRect(0, 48, 200, 30));
    EXPECT_EQ(c->y(), 86);
    EXPECT_EQ(column->sizeHint().height(), 106) << "held at its extent before the change";

    run->setCurrentTime(90);
    EXPECT_EQ(column->shownRect(b), QRect(0, 48, 200, 15));
    EXPECT_EQ(b->mask().boundingRect(), QRect(0, 0, 200, 15)) << "shown only as far as its room";
    EXPECT_EQ(c->y(), 67);
    EXPECT_FALSE(column->shownRect(b).intersects(column->shownRect(c)));
    EXPECT_EQ(settled, 0);

    run->setCurrentTime(180);
    QApplication::processEvents();
    EXPECT_TRUE(gone);
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(column->isGliding());
    EXPECT_EQ(c->y(), 48);
    EXPECT_TRUE(c->mask().isEmpty());
    EXPECT_EQ(column->sizeHint().height(), 68) << "its rows' extent alone";

    // Without motion a row that goes goes at once.
    Motion::setDurationScale(0);
    column->notePlaces();
    bool goneAtOnce = false;
    column->leave(c, [&] { goneAtOnce = true; });
    column->glide(180, QEasingCurve::Linear);
    EXPECT_TRUE(goneAtOnce);
    EXPECT_FALSE(column->isGliding());
    Motion::setDurationScale(scale);
}
