/*
 * Tests the design kit's widgets: each is hosted on black through OnBlack, pixels are sampled with
 * OnBlack::at and compared with near against overBlack of a tint at an alpha, and clicks, keys,
 * signals, size hints and label formats are checked. Several tests loop over cases and build a new
 * widget for each pass, so no state carries from one case to the next.
 */
#include "tests/ui/KitTestSupport.h"

#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/ChipButton.h"
#include "ui/FieldLabel.h"
#include "ui/KeyCap.h"
#include "ui/LevelBars.h"
#include "ui/SectionLabel.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetDialog.h"
#include "ui/StatusChip.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include "tests/support/QStringPrinter.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(StatusChip, EmphasisTintsFillAndBorder)
{
    const QColor orange = Theme::systemOrange();
    // Expected fill is orange at 13 % over black when emphasized, else white at 5 %.
    for (const bool emphasized : {true, false}) {
        auto* chip = new StatusChip(QStringLiteral("mic.fill"), QStringLiteral("Mic"), orange, emphasized);
        OnBlack host(chip);
        // The host's primary is white.
        const QColor fill = emphasized ? overBlack(orange, 0.13) : overBlack(Qt::white, 0.05);
        // rgb() drops alpha, so only the fill's hue is compared here; its strength is checked
        // through the sampled pixel.
        EXPECT_EQ(chip->fillColor().rgb(), (emphasized ? orange : QColor(Qt::white)).rgb());
        EXPECT_NEAR(chip->borderColor().alphaF(), emphasized ? 0.3 : 0.07, 0.005);
        // Sampled two pixels below the top edge, at the middle.
        const QColor seen = OnBlack::at(chip, QPoint(chip->width() / 2, 2));
        EXPECT_TRUE(near(seen, fill)) << emphasized << describe(seen);
        // Symbol and text stay in the chip's colour either way.
        EXPECT_EQ(chip->palette().color(QPalette::WindowText), orange);
    }
}

TEST(StatusChip, KeepsItsWidthInANarrowContainerAndTintsItsTrailingView)
{
    QWidget narrow;
    // The 60 px container is narrower than the chip, which keeps its size hint instead of
    // shrinking.
    narrow.setFixedWidth(60);
    auto* layout = new QHBoxLayout(&narrow);
    auto* bars = new LevelBars(2);
    auto* chip = new StatusChip(QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System audio from the meeting"),
                                Theme::systemGreen(), false, bars);
    layout->addWidget(chip);
    narrow.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(chip->size(), chip->sizeHint());
    EXPECT_GT(chip->width(), 60);
    EXPECT_EQ(bars->palette().color(QPalette::WindowText), Theme::systemGreen());
    const QImage meter = bars->grab().toImage();
    // The centre of the first bar is sampled, within a tolerance of 40.
    const QPointF litBar = LevelBars::barRect(0).center();
    EXPECT_TRUE(near(meter.pixelColor(int(litBar.x()), int(litBar.y())), Theme::systemGreen(), 40));
    const int withTrailing = chip->sizeHint().width();
    // Removing the trailing view shrinks the hint by more than 15 px, so the spacing before it
    // went too.
    chip->setTrailing(nullptr);
    QCoreApplication::processEvents();
    EXPECT_LT(chip->sizeHint().width(), withTrailing - 15); // no gap left behind
}

TEST(Card, NeutralOrTinted)
{
    for (const bool tinted : {false, true}) {
        // A padding of 12 and, in the second pass, a green tint.
        auto* card = new Card(12, tinted ? std::optional<QColor>(Theme::systemGreen()) : std::nullopt);
        card->addContent(new QLabel(QStringLiteral("x")), 0, Qt::AlignLeft);
        card->setFixedWidth(200);
        OnBlack host(card);
        const QColor expected = tinted ? overBlack(Theme::systemGreen(), 0.07) : overBlack(Qt::white, 0.04);
        // Sampled 4 px above the bottom edge, below the label.
        const QColor seen = OnBlack::at(card, QPoint(100, card->height() - 4));
        EXPECT_TRUE(near(seen, expected)) << tinted << describe(seen);
        EXPECT_NEAR(card->borderColor().alphaF(), tinted ? 0.28 : 0.08, 0.005);
        // All four margins come from the padding given to the constructor.
        EXPECT_EQ(card->contentLayout()->contentsMargins(), QMargins(12, 12, 12, 12));
    }
}

TEST(Banner, DismissControlOnlyWhenDismissable)
{
    // Without a message or the dismissable flag, the dismiss button and message label stay hidden.
    Banner plain(Banner::Style::Info, QStringLiteral("lightbulb.fill"), QStringLiteral("Tip"));
    plain.show();
    EXPECT_FALSE(plain.dismissButton()->isVisible());
    EXPECT_FALSE(plain.messageLabel()->isVisible());

    Banner banner(Banner::Style::Error, QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Failed"),
                  QStringLiteral("Details"), true);
    banner.show();
    QSignalSpy dismissed(&banner, &Banner::dismissed);
    ASSERT_TRUE(banner.dismissButton()->isVisible());
    EXPECT_EQ(banner.dismissButton()->toolTip(), QStringLiteral("Dismiss"));
    // Each click on the button emits dismissed again.
    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_TRUE(banner.isVisible()); // the owner decides
    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 2);
    // The point (1, 1) lies in the button's corner, outside its round shape, so nothing is
    // emitted.
    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton, {}, QPoint(1, 1)); // outside the circle
    EXPECT_EQ(dismissed.count(), 2);
}

TEST(Banner, StyleTintsFillAndBorder)
{
    const struct {
        Banner::Style style;
        QColor tint;
    } cases[] = {{Banner::Style::Info, Theme::systemBlue()}, {Banner::Style::Success, Theme::systemGreen()},
                 {Banner::Style::Warning, Theme::systemOrange()}, {Banner::Style::Error, Theme::systemRed()}};
    for (const auto& c : cases) {
        auto* banner = new Banner(c.style, QStringLiteral("xmark.octagon.fill"), QStringLiteral("Title"));
        banner->setFixedWidth(300);
        OnBlack host(banner);
        EXPECT_EQ(banner->tintColor(), c.tint);
        // Fill sampled 3 px above the bottom edge; expected is the tint at 8 % over black.
        const QColor seen = OnBlack::at(banner, QPoint(150, banner->height() - 3));
        EXPECT_TRUE(near(seen, overBlack(c.tint, 0.08))) << describe(seen);
    }
}

TEST(Banner, LongMessageWrapsInFullAndIsSelectable)
{
    // A message six sentences long, to force wrapping.
    const QString message = QStringLiteral("The transcription service refused the key. ").repeated(6);
    Banner banner(Banner::Style::Warning, QStringLiteral("key.fill"), QStringLiteral("Key refused"), message);
    EXPECT_EQ(banner.messageLabel()->text(), message);
    EXPECT_TRUE(banner.messageLabel()->wordWrap());
    EXPECT_EQ(banner.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(banner.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A narrower banner needs more height for the wrapped message.
    EXPECT_GT(banner.heightForWidth(240), banner.heightForWidth(600));
}

TEST(ChipButton, WindowStyleEnabledStateDrivesLookAndAction)
{
    auto* button = new ChipButton(QStringLiteral("folder"), QStringLiteral("Open folder"), Theme::systemBlue());
    OnBlack host(button);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // A click in the corner at (2, 2) still counts.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button->foregroundColor(), Theme::systemBlue());
    // Enabled the fill is white at 7 % over black; disabled it is white at 3.5 % and the text
    // white at 55 %.
    EXPECT_TRUE(near(OnBlack::at(button, QPoint(2, button->height() / 2)), overBlack(Qt::white, 0.07)));

    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    // The disabled button emits nothing.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button->foregroundColor(), QColor::fromRgbF(1, 1, 1, 0.55f));
    EXPECT_TRUE(near(OnBlack::at(button, QPoint(2, button->height() / 2)), overBlack(Qt::white, 0.035)));

    // Enabling it again restores the tint and the action.
    button->setEnabled(true);
    EXPECT_EQ(button->foregroundColor(), Theme::systemBlue());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);
}

TEST(ChipButton, WindowStyleInsideADisabledContainerDoesNotActButKeepsItsLook)
{
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    auto* button = new ChipButton({}, QStringLiteral("Retry"), Theme::systemRed());
    layout->addWidget(button);
    OnBlack host(container);
    // A disabled container stops the click, but looksEnabled() stays true and the red remains: the
    // look follows only the button's own flag.
    container->setEnabled(false);
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_TRUE(button->looksEnabled());
    EXPECT_EQ(button->foregroundColor(), Theme::systemRed());
}

TEST(ChipButton, WindowStyleWithoutIconNoLeadingGapAndAmpersandsAsWritten)
{
    ChipButton withIcon(QStringLiteral("eraser"), QStringLiteral("Clear brief"));
    ChipButton textOnly({}, QStringLiteral("Clear brief"));
    // The icon adds 10.5 times kSymbolScale plus 5 px of width, within 1 px.
    EXPECT_NEAR(withIcon.sizeHint().width() - textOnly.sizeHint().width(), 10.5 * Theme::kSymbolScale + 5, 1.0);
    // The label keeps "&&" as written; no mnemonic processing changes it.
    ChipButton amp({}, QStringLiteral("Stop && transcribe"));
    EXPECT_EQ(amp.label(), QStringLiteral("Stop && transcribe"));
}

// The HUD's chip: faint white, or its tint when prominent; the whole chip at 45 % when disabled, which also
// stops its action. It never takes the keyboard focus from the meeting.
TEST(ChipButton, HUDStyleFillsByProminenceAndDimsWhenDisabled)
{
    const QColor sky = Theme::sky();
    struct Case {
        bool prominent;
        bool enabled;
        QColor fill;
    };
    // A disabled chip's fill is the enabled alpha times 0.45: 0.06 × 0.45 = 0.027 for plain, 0.14
    // × 0.45 = 0.063 for prominent.
    const Case cases[] = {
        {false, true, overBlack(Qt::white, 0.06)},
        {true, true, overBlack(sky, 0.14)},
        {false, false, overBlack(Qt::white, 0.06 * 0.45)},
        {true, false, overBlack(sky, 0.14 * 0.45)},
    };
    for (const Case& c : cases) {
        auto* chip = new ChipButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), sky, ChipButton::Style::HUD);
        chip->setProminent(c.prominent);
        chip->setEnabled(c.enabled);
        OnBlack host(chip);
        QSignalSpy clicked(chip, &QAbstractButton::clicked);
        QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(2, 2));
        // Only enabled chips emit; disabled ones dim without changing their foreground.
        EXPECT_EQ(clicked.count(), c.enabled ? 1 : 0) << c.prominent;
        const QColor fill = OnBlack::at(chip, QPoint(2, chip->height() / 2));
        EXPECT_TRUE(near(fill, c.fill)) << c.prominent << c.enabled << " " << describe(fill) << " vs " << describe(c.fill);
        EXPECT_EQ(chip->foregroundColor(), sky);
        // No case takes the keyboard focus.
        EXPECT_EQ(chip->focusPolicy(), Qt::NoFocus);
    }
    ChipButton withIcon(QStringLiteral("doc.on.doc"), QStringLiteral("Skip"), sky, ChipButton::Style::HUD);
    ChipButton textOnly({}, QStringLiteral("Skip"), sky, ChipButton::Style::HUD);
    // In the HUD style the icon adds 9 times kSymbolScale plus 4 px.
    EXPECT_NEAR(withIcon.sizeHint().width() - textOnly.sizeHint().width(), 9 * Theme::kSymbolScale + 4, 1.0);
}

TEST(KeyCapSectionFieldLabels, TextsAsTheyShow)
{
    KeyCap cap(QStringLiteral("Ctrl+Shift+Space"));
    EXPECT_EQ(cap.keys(), QStringLiteral("Ctrl+Shift+Space"));
    KeyCap signs(QStringLiteral("\u2318\u21E7Space"));
    // Symbol characters still give a hint wider than 32 px.
    EXPECT_GT(signs.sizeHint().width(), 12 + 20);

    SectionLabel section(QStringLiteral("Key moments"));
    EXPECT_EQ(section.text(), QStringLiteral("KEY MOMENTS"));
    SectionLabel german(QStringLiteral("straße"));
    // "ß" becomes two letters, so the text grows by one character.
    EXPECT_EQ(german.text(), QStringLiteral("STRASSE")); // full Unicode upper-casing
    SectionLabel dotted(QStringLiteral("Key moments"), Theme::systemGreen());
    // Giving a colour adds 12 px to the hint width.
    EXPECT_EQ(dotted.sizeHint().width() - section.sizeHint().width(), 12);

    FieldLabel field(QStringLiteral("Language *beta*"), QStringLiteral("Choose **Multi** when people switch."));
    // The title is plain text, so its asterisks show as written.
    EXPECT_EQ(field.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(field.titleLabel()->text(), QStringLiteral("Language *beta*"));
    EXPECT_EQ(field.helpLabel()->textFormat(), Qt::MarkdownText);
    EXPECT_FALSE(field.helpLabel()->openExternalLinks());
    QTextDocument rendered;
    rendered.setMarkdown(field.helpLabel()->text());
    // The help is Markdown: rendered, its asterisks vanish and "Multi" turns bold, weight 700.
    EXPECT_EQ(rendered.toPlainText().trimmed(), QStringLiteral("Choose Multi when people switch."));
    EXPECT_TRUE(rendered.toHtml().contains(QStringLiteral("font-weight:700")));
    FieldLabel titleOnly(QStringLiteral("Title"));
    titleOnly.show();
    // Without help text the help label stays hidden.
    EXPECT_FALSE(titleOnly.helpLabel()->isVisible());
}

TEST(ToggleSwitch, ClickAndSpaceToggleUnlessDisabled)
{
    auto* toggle = new ToggleSwitch;
    OnBlack host(toggle);
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);
    // A click checks it, Space unchecks it, giving two toggled signals; a disabled switch ignores
    // the click.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggled.count(), 2);
    toggle->setEnabled(false);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
}

TEST(SegmentedControl, ExactlyOneSegmentSelected)
{
    auto* segments = new SegmentedControl;
    segments->addSegment(QStringLiteral("Session"));
    segments->addSegment(QStringLiteral("Brief"));
    segments->addSegment(QStringLiteral("Settings"));
    OnBlack host(segments);
    QSignalSpy changed(segments, &SegmentedControl::currentChanged);
    // No segment is selected at first.
    EXPECT_EQ(segments->currentIndex(), -1);
    QTest::mouseClick(segments->segment(1), Qt::LeftButton);
    EXPECT_EQ(segments->currentIndex(), 1);
    // Clicking the selected segment keeps it and emits nothing, so the three clicks give two
    // signals.
    QTest::mouseClick(segments->segment(1), Qt::LeftButton); // clicking the selected one keeps it
    EXPECT_EQ(segments->currentIndex(), 1);
    QTest::mouseClick(segments->segment(2), Qt::LeftButton);
    EXPECT_EQ(segments->currentIndex(), 2);
    EXPECT_FALSE(segments->segment(1)->isChecked());
    ASSERT_EQ(changed.count(), 2);
    // The second signal carries the index 2.
    EXPECT_EQ(changed.at(1).at(0).toInt(), 2);
    segments->setCurrentIndex(0);
    // Setting the index in code emits too; -1 clears the selection.
    EXPECT_EQ(changed.count(), 3);
    segments->setCurrentIndex(-1);
    EXPECT_EQ(segments->currentIndex(), -1);
}

TEST(SheetDialog, EscapeAndCloseCountAsDismissing)
{
    QWidget owner;
    owner.show();
    // Pass 0 presses Escape, pass 1 closes, pass 2 accepts; only the first two count as
    // dismissing.
    for (const int way : {0, 1, 2}) {
        auto* sheet = new SheetDialog(&owner);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy dismissed(sheet, &SheetDialog::dismissed);
        sheet->present();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        if (way == 0)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else if (way == 1)
            sheet->close();
        else
            sheet->accept();
        EXPECT_EQ(dismissed.count(), way == 2 ? 0 : 1) << way;
        // Runs the pending deletions now, so each pass's sheet is freed before the next one is
        // made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
