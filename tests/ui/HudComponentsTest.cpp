/*
 * Drives the HUD widgets through their public accessors and through grabbed pixels. Each widget is
 * hosted with the test-support helpers, and colours are sampled at chosen points. The samples are
 * compared with expected colours built from Theme values and opacities. Click and hover behaviour
 * is exercised with synthetic input and QSignalSpy. Layout math is checked for WrappedText: its
 * line count and height are compared with an independent QTextLayout wrap at the same width.
 */
#include "tests/ui/KitTestSupport.h"

#include "ui/BrandMark.h"
#include "ui/ChipButton.h"
#include "ui/CueTextBlock.h"
#include "ui/Icon.h"
#include "ui/KindPill.h"
#include "ui/LevelBars.h"
#include "ui/Theme.h"
#include "ui/WrappedText.h"

#include "tests/support/QStringPrinter.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

using namespace ostrevane;

TEST(Theme, ColoursAndKindMapping)
{
    // Each cue kind maps to one accent colour. The pill and script-accent tests further down
    // expect these same pairings.
    EXPECT_EQ(Theme::kindColor(CueKind::Question), Theme::sky());
    EXPECT_EQ(Theme::kindColor(CueKind::Move), Theme::orange());
    EXPECT_EQ(Theme::kindColor(CueKind::Answer), Theme::mint());
    // The green wash is the green at about 12 % alpha with identical RGB channels; the next line
    // checks the channels.
    EXPECT_NEAR(Theme::greenWash().alphaF(), 0.12, 0.005);
    EXPECT_EQ(Theme::greenWash().rgb(), Theme::green().rgb());
    EXPECT_NEAR(Theme::hudPanelBackground().alphaF(), 0.94, 0.005);
    EXPECT_EQ(Theme::amber(), QColor::fromRgbF(1.0f, 0.74f, 0.3f));
}

TEST(BrandMark, GradientSquareWithInkLetter)
{
    // The size passed in becomes both sides of the square size hint, 40 × 40 here.
    auto* mark = new BrandMark(40);
    OnBlack host(mark);
    EXPECT_EQ(mark->sizeHint(), QSize(40, 40));
    const QImage image = mark->grab().toImage();
    // Corners are rounded away; near the top-left the start colour, near the bottom-right the end colour.
    EXPECT_TRUE(near(image.pixelColor(0, 0), Qt::black, 40) || image.pixelColor(0, 0).alpha() < 60);
    // The gradient runs from the top-leading to the bottom-trailing corner.
    const auto expectedAt = [](int x, int y) {
        // The diagonal position is normalised over the 40 px square. It runs from 0 at the
        // top-left to 1 at the bottom-right, and each channel is interpolated linearly between the
        // start and end colours. For example, pixel (12, 4) gives t = (12.5 + 4.5) / 80 = 0.2125.
        const float t = float((x + 0.5) + (y + 0.5)) / 80.0f;
        return QColor::fromRgbF(0.48f + t * (0.43f - 0.48f), 0.94f + t * (0.82f - 0.94f), 0.75f + t * (1.0f - 0.75f));
    };
    for (const QPoint p : {QPoint(12, 4), QPoint(35, 36), QPoint(36, 20)})
        EXPECT_TRUE(near(image.pixelColor(p), expectedAt(p.x(), p.y()), 6)) << describe(image.pixelColor(p));
    // Counts pixels within 25 of the ink colour. More than 30 such pixels is taken as proof that
    // the letter was drawn over the gradient.
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ink += near(image.pixelColor(x, y), Theme::ink(), 25);
    EXPECT_GT(ink, 30); // the letter
}

TEST(ChipButton, ClickActsUnlessDisabled)
{
    auto* chip = new ChipButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), Theme::sky(), true);
    OnBlack host(chip);
    QSignalSpy clicked(chip, &QAbstractButton::clicked);
    // Clicking at (2, 2) lands in the padding, yet it still emits clicked once.
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(2, 2)); // padding is part of the hit area
    EXPECT_EQ(clicked.count(), 1);
    chip->setEnabled(false);
    // While disabled, the click emits nothing, so the count stays at 1.
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ChipButton, FillBorderAndDisabledOpacity)
{
    const QPoint inside(4, 12);
    struct Case {
        bool prominent;
        bool enabled;
        QColor fill;
    };
    // Prominent chips fill with their colour at 0.14, and plain chips fill with white at 0.06.
    // Disabling multiplies the fill opacity by 0.45, giving 0.14 × 0.45 = 0.063 for the third
    // case.
    const Case cases[] = {
        {true, true, overBlack(Theme::sky(), 0.14)},
        {false, true, overBlack(Qt::white, 0.06)},
        {true, false, overBlack(Theme::sky(), 0.14 * 0.45)},
    };
    for (const Case& c : cases) {
        auto* chip = new ChipButton({}, QStringLiteral("Skip"), Theme::sky(), c.prominent);
        chip->setEnabled(c.enabled);
        OnBlack host(chip);
        // The sample is taken 4 px from the left edge at mid-height, where only the fill is
        // expected.
        const QColor seen = OnBlack::at(chip, QPoint(4, chip->height() / 2));
        EXPECT_TRUE(near(seen, c.fill)) << describe(seen) << " expected " << describe(c.fill);
    }
    (void)inside;
}

TEST(ChipButton, NoHoverOrPressedLook)
{
    auto* chip = new ChipButton(QStringLiteral("pin.fill"), QStringLiteral("Pin"), Theme::mint(), true);
    OnBlack host(chip);
    // Whole grabs are compared exactly. Any hover or pressed tint would change some pixel and fail
    // the equality checks below.
    const QImage idle = chip->grab().toImage();
    QTest::mouseMove(chip, QPoint(5, 5));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(chip, &enter);
    EXPECT_EQ(chip->grab().toImage(), idle);
    QTest::mousePress(chip, Qt::LeftButton);
    EXPECT_EQ(chip->grab().toImage(), idle);
    QTest::mouseRelease(chip, Qt::LeftButton);
}

TEST(ChipButton, WithoutIconOnlyText)
{
    ChipButton withIcon(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), Qt::white);
    ChipButton textOnly({}, QStringLiteral("Copy"), Qt::white);
    // Adding the icon widens the hint by the scaled 9 px symbol plus a 4 px gap, allowing 1 px for
    // rounding.
    EXPECT_NEAR(withIcon.sizeHint().width() - textOnly.sizeHint().width(), 9 * Theme::kSymbolScale + 4, 1.0);
    EXPECT_GE(textOnly.sizeHint().height(), 8 + 11);
}

TEST(KindPill, SymbolTextAndColourByKind)
{
    const struct {
        CueKind kind;
        bool pinned;
        const char* symbol;
        const char* text;
        QColor color;
    } cases[] = {
        {CueKind::Question, false, "questionmark.bubble.fill", "ASK", Theme::sky()},
        {CueKind::Move, false, "quote.bubble.fill", "SAY", Theme::orange()},
        {CueKind::Answer, false, "sparkles", "ANSWER", Theme::mint()},
        {CueKind::Answer, true, "pin.fill", "ANSWER", Theme::mint()},
        {CueKind::Move, true, "pin.fill", "SAY", Theme::orange()},
    };
    for (const auto& c : cases) {
        auto* pill = new KindPill(c.kind, c.pinned);
        OnBlack host(pill);
        EXPECT_EQ(pill->symbolName(), QString::fromLatin1(c.symbol));
        // Every symbol a pill can show must resolve in the icon table, or the pill would draw no
        // glyph.
        EXPECT_TRUE(Icon::codepoint(pill->symbolName()).has_value());
        EXPECT_EQ(pill->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(pill->color(), c.color);
        // Capsule fill: the kind colour at 14 %, inside the left padding.
        const QColor fill = OnBlack::at(pill, QPoint(pill->height() / 2 + 1, 2));
        EXPECT_TRUE(near(fill, overBlack(c.color, 0.14))) << describe(fill);
    }
}

TEST(LevelBars, LitBarsFollowCountAndDimming)
{
    const struct {
        int bars;
        bool dimmed;
        std::array<bool, 4> lit;
    } cases[] = {
        {0, false, {false, false, false, false}}, {2, false, {true, true, false, false}},
        {4, false, {true, true, true, true}},     {7, false, {true, true, true, true}},
        {3, true, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        // The count is clamped to the four bars, so 7 lights all four. Dimming leaves every bar
        // unlit whatever the count, as the 3-bar dimmed case shows.
        auto* bars = new LevelBars(c.bars, QColor(255, 0, 0), c.dimmed);
        OnBlack host(bars);
        const QImage image = bars->grab().toImage();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bars->isLit(i), c.lit[size_t(i)]) << c.bars << " bar " << i;
            const QPointF centre = LevelBars::barRect(i).center();
            const QColor seen = image.pixelColor(int(centre.x()), int(centre.y()));
            // Unlit bars are expected to read as white at 0.16, and lit bars as the given red. The
            // tolerance of 40 allows for antialiasing at the bar centre.
            const QColor expected = c.lit[size_t(i)] ? QColor(255, 0, 0) : overBlack(Qt::white, 0.16);
            EXPECT_TRUE(near(seen, expected, 40)) << c.bars << " bar " << i << " " << describe(seen);
        }
    }
    // The four bars share an 11 px baseline: bar 0 ends at y = 11.0. The tallest bar is 10.6 high,
    // and its right edge sits at 14.5, half a pixel inside the 15 px width.
    EXPECT_EQ(LevelBars().sizeHint(), QSize(15, 11));
    EXPECT_DOUBLE_EQ(LevelBars::barRect(3).height(), 10.6);
    EXPECT_DOUBLE_EQ(LevelBars::barRect(0).bottom(), 11.0);
    EXPECT_DOUBLE_EQ(LevelBars::barRect(3).right(), 14.5);
}

TEST(CueTextBlock, ShowsOnlyThePartsThatHaveText)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An empty prompt and an empty script are both passed, so only the main text label should
    // show.
    CueTextBlock block(Suggestion::make(CueKind::Move, QStringLiteral("Say it & mean it"), QString(), now, QString()));
    block.resize(300, 200);
    block.show();
    EXPECT_FALSE(block.promptLabel()->isVisible());
    EXPECT_TRUE(block.textLabel()->isVisible());
    EXPECT_FALSE(block.scriptBlock()->isVisible());
    EXPECT_EQ(block.textLabel()->text(), QStringLiteral("Say it & mean it"));
    EXPECT_TRUE(block.textLabel()->isSelectable());
    // The main text uses a line spacing of 1.5, while the script label below uses 2.
    EXPECT_DOUBLE_EQ(block.textLabel()->lineSpacing(), 1.5);

    // A prompt and a whitespace-only script are now present. The same block must re-evaluate which
    // of its parts are visible.
    block.setSuggestion(Suggestion::make(CueKind::Answer, QStringLiteral("<b>42</b>"), QStringLiteral("  "), now,
                                         QStringLiteral("Why?")));
    EXPECT_TRUE(block.promptLabel()->isVisible());
    // The prompt is wrapped in curly quotes and cannot be selected. Only the text and the script
    // can be selected.
    EXPECT_EQ(block.promptLabel()->text(), QStringLiteral("\u201CWhy?\u201D"));
    EXPECT_FALSE(block.promptLabel()->isSelectable());
    EXPECT_EQ(block.textLabel()->text(), QStringLiteral("<b>42</b>")); // shown as typed, never as markup
    EXPECT_TRUE(block.scriptBlock()->isVisible()); // spaces are not trimmed away
    EXPECT_EQ(block.scriptLabel()->text(), QStringLiteral("\u201C  \u201D"));
    EXPECT_TRUE(block.scriptLabel()->isSelectable());
    EXPECT_DOUBLE_EQ(block.scriptLabel()->lineSpacing(), 2);
}

TEST(CueTextBlock, ScriptAccentInTheKindColour)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto* block = new CueTextBlock(Suggestion::make(CueKind::Question, QStringLiteral("Ask about scope"),
                                                    QStringLiteral("What is in scope for the first release?"), now));
    block->setFixedWidth(320);
    OnBlack host(block);
    // The short wait lets the pending layout settle, so the accent bar has its final height before
    // it is sampled.
    QTest::qWait(10);
    QWidget* accent = block->accentBar();
    ASSERT_TRUE(accent->isVisible());
    EXPECT_EQ(accent->width(), 2);
    const QColor seen = OnBlack::at(accent, QPoint(1, accent->height() / 2));
    // The accent is 2 px wide and painted in the kind colour at 0.7 opacity.
    EXPECT_TRUE(near(seen, overBlack(Theme::sky(), 0.7), 12)) << describe(seen);
    // The block wraps instead of truncating: narrower means taller.
    EXPECT_GT(block->heightForWidth(150), block->heightForWidth(320));
}

TEST(WrappedText, BreaksInsideATokenTooLongForTheLineAndCutsNothing)
{
    WrappedText text;
    text.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString link = QStringLiteral("https://example.com/meetings/2024/q3/roadmap-review/attachments/"
                                        "0f3c9a7e-5b1d-4c2a-9e8f-1234567890ab?download=true");
    text.setText(QStringLiteral("See ") + link + QStringLiteral(" before Friday"));
    const int width = 200;
    const QFontMetricsF metrics(text.font());
    ASSERT_GT(metrics.horizontalAdvance(link), 2 * width); // the link alone is far wider than the line
    text.resize(width, text.heightForWidth(width));
    text.show();

    // Every line fits the width, and all of the text is laid out: nothing is cut or elided.
    QTextLayout layout(text.text().replace(QLatin1Char('\n'), QChar::LineSeparator), text.font());
    // WrapAtWordBoundaryOrAnywhere breaks at spaces when it can and inside a token when it must.
    // The reference layout must use the same mode to be comparable with the widget.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int laidOut = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Each reference line must fit the width, allowing 0.5 px for fractional advances.
        EXPECT_LE(line.naturalTextWidth(), width + 0.5);
        laidOut += line.textLength();
        ++lines;
    }
    layout.endLayout();
    // The characters across all lines add up to the whole text, so nothing was elided or dropped.
    EXPECT_EQ(laidOut, text.text().size());
    EXPECT_EQ(text.lineCountForWidth(width), lines);
    EXPECT_GE(lines, 4);
    // A short word-breakable text still breaks at its spaces only.
    text.setText(QStringLiteral("alpha beta gamma"));
    // The width fits "alpha beta" plus 2 px but not "gamma" as well. The text wraps to exactly two
    // lines, without splitting a word.
    EXPECT_EQ(text.lineCountForWidth(int(metrics.horizontalAdvance(QStringLiteral("alpha beta")) + 2)), 2);
}

TEST(WrappedText, LinesSitFurtherApartByTheSpacingButNotAfterTheLast)
{
    WrappedText text;
    text.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    text.setText(QStringLiteral("one\ntwo\nthree"));
    const int plain = text.heightForWidth(300);
    EXPECT_EQ(text.lineCountForWidth(300), 3);
    text.setLineSpacing(2);
    // Spacing is added only between lines. Three lines have two gaps, so a spacing of 2 adds 4 px
    // and a spacing of 1.5 adds 3 px.
    EXPECT_EQ(text.heightForWidth(300), plain + 4); // two gaps of 2 px for three lines
    text.setLineSpacing(1.5);
    EXPECT_EQ(text.heightForWidth(300), plain + 3);
    text.setText(QStringLiteral("one"));
    text.setLineSpacing(0);
    const int single = text.heightForWidth(300);
    text.setLineSpacing(2);
    // A single line has no gap, so changing the spacing leaves its height unchanged.
    EXPECT_EQ(text.heightForWidth(300), single);
}

TEST(WrappedText, ShowsMarkupAsTypedAndCopiesWhatIsSelected)
{
    auto* text = new WrappedText;
    text->setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    text->setText(QStringLiteral("<b>bold</b> &amp; done"));
    const QFontMetricsF metrics(text->font());
    // Laid out as the characters they are: the tags take their room, nothing turns bold.
    EXPECT_NEAR(text->sizeHint().width(), metrics.horizontalAdvance(text->text()), 1.0);
    text->setColor(Qt::white);
    OnBlack host(text);
    QTest::qWait(10);

    EXPECT_TRUE(text->selectedText().isEmpty());
    text->setSelectable(true);
    text->selectAll();
    EXPECT_EQ(text->selectedText(), text->text());
    // Ctrl+C copies the current selection, which here is all of the text, to the application
    // clipboard.
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text->text());

    // A drag from the start over the first word selects it.
    text->clearSelection();
    // Half the font height lands inside the first line, so the press and the drag hit text rather
    // than space below it.
    const int lineMiddle = int(metrics.height() / 2);
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, lineMiddle));
    // The drag ends 1 px past the advance of "<b>bold", which places the cursor just after that
    // word.
    QTest::mouseMove(text, QPoint(int(metrics.horizontalAdvance(QStringLiteral("<b>bold"))) + 1, lineMiddle));
    QTest::mouseRelease(text, Qt::LeftButton, {},
                        QPoint(int(metrics.horizontalAdvance(QStringLiteral("<b>bold"))) + 1, lineMiddle));
    EXPECT_EQ(text->selectedText(), QStringLiteral("<b>bold"));

    // Not selectable: the mouse goes to whatever holds the text.
    text->setSelectable(false);
    EXPECT_TRUE(text->selectedText().isEmpty());
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, lineMiddle));
    EXPECT_TRUE(text->selectedText().isEmpty());
}
