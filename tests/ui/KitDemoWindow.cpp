/*
 * Builds a dark demo window with two top-aligned columns that together hold every UI component.
 * The left column is a HUD card with the brand mark, level bars, kind pills, chips and cue blocks.
 * The cue blocks sit inside an auto-height scroll area. The right column holds status chips,
 * banners, cards, key caps, toggles and a segmented control. The small free functions each build
 * one part and hand it back to the constructor's layout. Two object names, hudCard and cueScroll,
 * let tests find parts with findChild.
 */
#include "tests/ui/KitDemoWindow.h"

#include "ui/AutoHeightScroll.h"
#include "ui/Banner.h"
#include "ui/BrandMark.h"
#include "ui/Card.h"
#include "ui/ChipButton.h"
#include "ui/CueTextBlock.h"
#include "ui/DarkPalette.h"
#include "ui/Divider.h"
#include "ui/DurationLabel.h"
#include "ui/ElidedLabel.h"
#include "ui/FieldLabel.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/KeyCap.h"
#include "ui/KindPill.h"
#include "ui/LevelBars.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SectionLabel.h"
#include "ui/SegmentedControl.h"
#include "ui/StatusChip.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

// Lays the given widgets out in a horizontal strip with no margins and 6 px spacing, each centred
// vertically. The trailing stretch packs them to the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets)
{
    auto* container = new QWidget(parent);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch();
    return container;
}

// The card has radius 14 and a fixed width of 380. Everything inside it uses 14 px margins and 10
// px spacing.
QWidget* hudColumn(QWidget* parent)
{
    auto* card = new RoundedPanel(14, Theme::hudPanelBackground(), Theme::hudHairline(), parent);
    card->setObjectName(QStringLiteral("hudCard"));
    card->setFixedWidth(380);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* name = new PlainLabel(QStringLiteral("Ostrevane"), Fonts::make(13, Fonts::Semibold), {}, card);
    column->addWidget(row(card, {new BrandMark(22, card), name, new LevelBars(2, Theme::green(), false, card),
                                 new LevelBars(4, Theme::sky(), true, card)}));
    column->addWidget(row(card, {new KindPill(CueKind::Question, false, card), new KindPill(CueKind::Move, false, card),
                                 new KindPill(CueKind::Answer, true, card)}));
    // All HUD chips share this style; the chips in the right column use the constructor without
    // it.
    constexpr auto hud = ChipButton::Style::HUD;
    auto* disabled = new ChipButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reword"), Theme::violet(), hud, card);
    disabled->setEnabled(false);
    auto* copy = new ChipButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), Theme::sky(), hud, card);
    copy->setProminent(true);
    column->addWidget(row(card, {copy, new ChipButton({}, QStringLiteral("Skip"), Qt::white, hud, card), disabled}));

    // The list is created with no parent and is handed to the scroll area through setContent
    // below.
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(12);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    listColumn->addWidget(new CueTextBlock(Suggestion::make(
        CueKind::Move, QStringLiteral("Ask which budget line the pilot would come from."),
        QStringLiteral("Before we go on, which budget would the pilot sit under?"), now)));
    // This cue passes no script but does pass a prompt, so its block shows the prompt and the text
    // without a script.
    listColumn->addWidget(new CueTextBlock(Suggestion::make(
        CueKind::Answer, QStringLiteral("Roughly 40 % of churn comes from onboarding, per the Q3 review."), std::nullopt,
        now, QStringLiteral("What drives churn?"))));
    // The object name is what the demo test looks up with findChild. That test also expects the
    // short list to fit the scroll area's height exactly, with no scrolling.
    auto* scroll = new AutoHeightScroll(460, card);
    scroll->setObjectName(QStringLiteral("cueScroll"));
    scroll->setContent(list);
    column->addWidget(scroll);

    auto* amber = new PlainLabel(QStringLiteral("LOW INPUT"), Fonts::make(8.5, Fonts::Bold, FontDesign::Monospaced),
                                 Theme::amber(), card);
    column->addWidget(row(card, {new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 10, Theme::amber(), card),
                                 amber}));
    column->addWidget(new Divider(Theme::white(0.1), card));
    // ElideLeft drops the start and keeps the end of the caption visible. The Ignored horizontal
    // policy stops the long text's size hint from widening the column.
    auto* elided = new ElidedLabel(Fonts::make(11), Theme::white(0.62), Qt::ElideLeft, card);
    elided->setText(QStringLiteral("…and the latest words of a caption stay visible when the line is too short"));
    elided->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(row(card, {new KeyCap(QStringLiteral("Ctrl⇧↩"), KeyCap::Style::HUD, card),
                                 new PlainLabel(QStringLiteral("ask"), Fonts::make(10), Theme::white(0.4), card)}));
    column->addWidget(elided);
    column->addStretch();
    return card;
}

// The column has a fixed width of 420 and zero margins; its parts are stacked with 10 px spacing.
QWidget* controlColumn(QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setFixedWidth(420);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Only the Mic chip receives a LevelBars widget, so that chip shows live bars next to its
    // label.
    layout->addWidget(row(column, {new StatusChip(QStringLiteral("mic.fill"), QStringLiteral("Mic"), Theme::systemGreen(), true,
                                                  new LevelBars(3, Theme::systemGreen(), false)),
                                   new StatusChip(QStringLiteral("speaker.wave.2.fill"), QStringLiteral("System audio"),
                                                  Theme::systemOrange(), false),
                                   new StatusChip(QStringLiteral("doc.text"), QStringLiteral("Brief"), Theme::systemBlue(), true)}));
    // An error banner with a title, a body and a Retry action. The Info banner below it is given
    // an empty body.
    auto* error = new Banner(Banner::Style::Error, QStringLiteral("exclamationmark.triangle.fill"),
                             QStringLiteral("Transcription stopped"),
                             QStringLiteral("The speech service closed the connection. Check your key in Settings and start again."),
                             true, column);
    error->addAction(new ChipButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Retry"), Theme::systemBlue()));
    layout->addWidget(error);
    layout->addWidget(new Banner(Banner::Style::Info, QStringLiteral("lightbulb.fill"), QStringLiteral("Add a brief"),
                                 {}, false, column));

    // With std::nullopt the card gets no tint. The second card below passes a green tint for
    // comparison.
    auto* card = new Card(14, std::nullopt, column);
    card->addContent(new SectionLabel(QStringLiteral("Key moments"), Theme::systemGreen()));
    card->addContent(new FieldLabel(QStringLiteral("Meeting language"),
                                    QStringLiteral("Choose **Multi** when people switch languages.")));
    auto* disabled = new ChipButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF"), Theme::systemGreen());
    disabled->setEnabled(false);
    card->addContent(row(card, {new ChipButton(QStringLiteral("folder"), QStringLiteral("Open folder")),
                                new ChipButton({}, QStringLiteral("Stop && transcribe"), Theme::systemRed()), disabled}));
    // Per the formatting tests, this renders as "3m 05s · 1h 5m".
    auto* durations =
        new PlainLabel(durationLabel(185) + QStringLiteral(" · ") + durationLabel(3900), QFont(), {}, card);
    card->addContent(row(card, {new KeyCap(QStringLiteral("Ctrl+Shift+Space")), durations}));
    card->addContent(new Divider);
    card->addContent(new PlainLabel(QStringLiteral("A plain label follows its window's palette in a secondary tone."),
                                    Fonts::make(11), Tone::secondary(), card, {.wrap = true}));
    layout->addWidget(card);

    auto* tinted = new Card(12, Theme::systemGreen(), column);
    auto* toggle = new ToggleSwitch;
    toggle->setChecked(true);
    auto* segments = new SegmentedControl;
    segments->addSegment(QStringLiteral("Session"));
    segments->addSegment(QStringLiteral("Brief"));
    segments->addSegment(QStringLiteral("Settings"));
    // The index is zero-based, so "Brief" is the selected segment.
    segments->setCurrentIndex(1);
    tinted->addContent(row(tinted, {toggle, new ToggleSwitch, segments}));
    layout->addWidget(tinted);
    layout->addStretch();
    return column;
}

} // namespace

// The dark palette is applied first and auto-fill is switched on, so the palette's window colour
// paints the whole background behind both columns.
KitDemoWindow::KitDemoWindow(QWidget* parent) : QWidget(parent)
{
    DarkPalette::apply(this);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("View kit"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(hudColumn(this), 0, Qt::AlignTop);
    layout->addWidget(controlColumn(this), 0, Qt::AlignTop);
}

} // namespace ostrevane
