/*
 * Builds a read-only card from a SessionSummary. The constructor adds a header, then one named
 * child for each non-empty field, to the card's content layout in a fixed order, using local
 * helpers for padded filled boxes, bare vertical columns and bullet markers. Every text drawn in a
 * palette tone goes through text(), which records it in m_toned. keyMomentText() also records a
 * differently formatted tail in m_tonedParts. applyTones() recolours both lists from the current
 * palette, and changeEvent() runs it again on palette and parent changes. pieceNames() reads the
 * pieces back from the content layout by their object names.
 */
#include "control/SessionSummaryCard.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SectionLabel.h"
#include "ui/SpeakerPill.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WrappedText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

// A wrapping plain-text label; selectable ones can be marked and copied.
PlainLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool selectable, const Tone& tone = {})
{
    // The label's options use designated initialisers, so only wrap and selectable are set and
    // every other option keeps its default; a caller that passes no tone gets a
    // default-constructed Tone.
    return new PlainLabel(text, font, tone, parent, {.wrap = true, .selectable = selectable});
}

// A rounded box filled with the primary colour at an opacity, its content padded on every side.
class FilledBox : public RoundedPanel {
public:
    // The corner radius is fixed at 9. Spacing is zero, so widgets added to column() sit flush
    // unless a caller sets its own spacing, as the contribution columns do.
    FilledBox(qreal fillOpacity, int padding, QWidget* parent) : RoundedPanel(9, Tone::primary(fillOpacity), {}, parent)
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(padding, padding, padding, padding);
        m_layout->setSpacing(0);
    }
    // Callers add their content to this layout rather than to one of their own, so the padding set
    // in the constructor applies to it.
    QVBoxLayout* column() const { return m_layout; }

private:
    QVBoxLayout* m_layout;
};

// The object name is set only when one is given; it is this name that pieceNames() later reports
// for the piece.
QWidget* column(QWidget* parent, int spacing, const QString& name = {})
{
    auto* widget = new QWidget(parent);
    if (!name.isEmpty())
        widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

QVBoxLayout* columnLayout(QWidget* widget)
{
    // The cast is unchecked, so the widget must be one made by column(), whose layout is a
    // QVBoxLayout.
    return static_cast<QVBoxLayout*>(widget->layout());
}

// The marker slot of a bullet row: a symbol in the section's colour, or a plain bullet in the secondary tone.
QWidget* bulletMarker(const QString& symbol, const QColor& color, QWidget* parent)
{
    auto* slot = new QWidget(parent);
    // With a fixed 12-pixel slot, every entry's text starts at the same x, whether its marker is a
    // symbol or a bullet.
    slot->setFixedWidth(12);
    auto* layout = new QVBoxLayout(slot);
    layout->setSpacing(0);
    if (!symbol.isEmpty()) {
        // Only the symbol is lowered by 3 pixels; the bullet branch below keeps a zero margin.
        layout->setContentsMargins(0, 3, 0, 0);
        auto* glyph = new SymbolLabel(symbol, 9 * Theme::kSymbolScale, color, slot);
        glyph->setObjectName(QStringLiteral("marker"));
        layout->addWidget(glyph, 0, Qt::AlignHCenter | Qt::AlignTop);
    } else {
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bullet = new PlainLabel(QStringLiteral("•"), Fonts::make(13), Tone::secondary(), slot);
        bullet->setObjectName(QStringLiteral("marker"));
        layout->addWidget(bullet, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    // The stretch under the marker keeps it at the top of the row when the entry's text wraps onto
    // several lines.
    layout->addStretch(1);
    return slot;
}

} // namespace

SessionSummaryCard::SessionSummaryCard(const SessionSummary& summary, QWidget* parent)
    : Card(18, Theme::violet(), parent)
{
    // As tall as its wrapped texts need at the width it gets, not only at its preferred width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Every piece is appended to this layout in turn, so the order of the blocks below is both the
    // display order and the order pieceNames() returns.
    QVBoxLayout* card = contentLayout();
    card->setSpacing(16);
    const QColor violet = Theme::violet();

    // Header.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new SymbolLabel(QStringLiteral("doc.text.magnifyingglass"), 13 * Theme::kSymbolScale, violet,
                                         header),
                         0, Qt::AlignVCenter);
    auto* title = new PlainLabel(QStringLiteral("Session debrief"), Fonts::make(15, Fonts::Bold, FontDesign::Rounded),
                                 {}, header);
    title->setObjectName(QStringLiteral("title"));
    headerRow->addWidget(title, 0, Qt::AlignVCenter);
    // The language label is added only when the summary names a language; otherwise the stretch
    // follows the title directly.
    if (!summary.language.isEmpty()) {
        auto* language = new PlainLabel(summary.language, Fonts::make(11), Tone::secondary(), header);
        language->setObjectName(QStringLiteral("language"));
        headerRow->addWidget(language, 0, Qt::AlignVCenter);
    }
    // The trailing stretch keeps the symbol, the title and the language packed to the left of the
    // header.
    headerRow->addStretch(1);
    card->addWidget(header);

    // 1. The verdict, in a box of its own, without a caption.
    if (!summary.overall.isEmpty()) {
        // At opacity 0.06 with 12 pixels of padding, the verdict's box is a little stronger and
        // roomier than the key-moment and contribution boxes, which use 0.045 and 10.
        auto* box = new FilledBox(0.06, 12, this);
        box->setObjectName(QStringLiteral("overall"));
        // The verdict goes through text(), so it is selectable and recoloured with the palette; it
        // has 2 pixels between lines.
        box->column()->addWidget(text(summary.overall, Fonts::make(14, Fonts::Medium), Tone::primary(), 2, box));
        card->addWidget(box);
    }

    // 2. How it went.
    if (!summary.narrative.isEmpty()) {
        QWidget* piece = column(this, 6, QStringLiteral("narrative"));
        columnLayout(piece)->addWidget(new SectionLabel(QStringLiteral("How it went"), violet, piece));
        columnLayout(piece)->addWidget(text(summary.narrative, Fonts::make(13), Tone::primary(), 2, piece));
        card->addWidget(piece);
    }

    // 3. Key moments, each in its own box.
    if (!summary.keyMoments.isEmpty()) {
        QWidget* piece = column(this, 8, QStringLiteral("keyMoments"));
        columnLayout(piece)->addWidget(new SectionLabel(QStringLiteral("Key moments"), violet, piece));
        for (const KeyMoment& moment : summary.keyMoments) {
            // The speaker match ignores case: "me", "Me" or "ME" give the Me pill, and any other
            // value, an empty one included, gives Them.
            const bool mine = moment.speaker.toUpper() == QStringLiteral("ME");
            auto* box = new FilledBox(0.045, 10, piece);
            box->setObjectName(QStringLiteral("keyMoment"));
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(10);
            auto* pillSlot = new QWidget(box);
            // The fixed 44-pixel slot lines up the quotes of all the boxes; the stretch under the
            // pill keeps it at the top when the quote runs over several lines.
            pillSlot->setFixedWidth(44);
            auto* pillLayout = new QVBoxLayout(pillSlot);
            pillLayout->setContentsMargins(0, 0, 0, 0);
            pillLayout->addWidget(new SpeakerPill(mine ? Speaker::Me : Speaker::Them, SpeakerPill::Style::Window,
                                                  pillSlot),
                                  0, Qt::AlignLeft | Qt::AlignTop);
            pillLayout->addStretch(1);
            row->addWidget(pillSlot, 0, Qt::AlignTop);
            // With stretch 1, the quote takes all the width that is left after the pill slot and
            // the 10-pixel spacing.
            row->addWidget(keyMomentText(moment, box), 1, Qt::AlignTop);
            box->column()->addLayout(row);
            columnLayout(piece)->addWidget(box);
        }
        card->addWidget(piece);
    }

    // Runs inside the constructor and captures by reference, so it appends to the same card
    // layout. Empty entries add nothing, not even the caption. A missing tint is passed on as an
    // invalid QColor.
    auto bulletSection = [&](const QString& name, const QString& caption, const QStringList& entries,
                             const QString& symbol, const std::optional<QColor>& tint) {
        if (entries.isEmpty())
            return;
        QWidget* piece = column(this, 6, name);
        columnLayout(piece)->addWidget(new SectionLabel(caption, tint.value_or(QColor()), piece));
        for (const QString& entry : entries) {
            auto* row = new QWidget(piece);
            row->setObjectName(QStringLiteral("bulletRow"));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(7);
            // With an empty symbol, bulletMarker ignores the colour and draws a secondary-tone
            // bullet, so for topics and decisions the tint would only reach the caption.
            rowLayout->addWidget(bulletMarker(symbol, tint.value_or(QColor()), row), 0, Qt::AlignTop);
            // These entries are selectable, unlike the contribution entries below.
            rowLayout->addWidget(textLabel(entry, Fonts::make(13), row, true), 1, Qt::AlignTop);
            columnLayout(piece)->addWidget(row);
        }
        card->addWidget(piece);
    };

    // 4, 5. How the user did.
    bulletSection(QStringLiteral("strongMoments"), QStringLiteral("What you did well"),
                  summary.userParticipation.strongMoments, QStringLiteral("checkmark"), Theme::systemGreen());
    bulletSection(QStringLiteral("missedOpportunities"), QStringLiteral("Where you could've gone further"),
                  summary.userParticipation.missedOpportunities, QStringLiteral("arrow.right"), Theme::systemOrange());

    // 6. Who contributed what: two equal columns, an empty one with its placeholder.
    if (!summary.contributions.me.isEmpty() || !summary.contributions.them.isEmpty()) {
        QWidget* piece = column(this, 8, QStringLiteral("contributions"));
        columnLayout(piece)->addWidget(new SectionLabel(QStringLiteral("Who contributed what"), violet, piece));
        auto* columns = new QHBoxLayout;
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(10);
        auto contributionColumn = [&](bool mine, const QStringList& entries) {
            // The colour only tints the bullets of this column's entries; the pill is drawn by
            // SpeakerPill from the speaker alone.
            const QColor color = mine ? Theme::systemBlue() : Theme::systemOrange();
            auto* box = new FilledBox(0.045, 10, piece);
            box->setObjectName(mine ? QStringLiteral("contributionsMe") : QStringLiteral("contributionsThem"));
            box->column()->setSpacing(6);
            box->column()->addWidget(new SpeakerPill(mine ? Speaker::Me : Speaker::Them, SpeakerPill::Style::Window, box),
                                     0, Qt::AlignLeft);
            // For example, with contributions.me empty and two entries for them, the left box
            // holds its pill and "You stayed quiet this session.", and the right box holds its
            // pill and two bullet rows.
            if (entries.isEmpty()) {
                QLabel* placeholder =
                    textLabel(mine ? QStringLiteral("You stayed quiet this session.") : QStringLiteral("—"),
                              Fonts::make(12, Fonts::Regular, FontDesign::Default, true), box, false,
                              Tone::secondary());
                placeholder->setObjectName(QStringLiteral("placeholder"));
                box->column()->addWidget(placeholder);
            }
            for (const QString& entry : entries) {
                auto* row = new QHBoxLayout;
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(6);
                auto* bullet =
                    new PlainLabel(QStringLiteral("•"), Fonts::make(13), Theme::withOpacity(color, 0.8), box);
                row->addWidget(bullet, 0, Qt::AlignTop);
                // Contribution entries are not selectable, unlike the entries of the bullet
                // sections.
                row->addWidget(textLabel(entry, Fonts::make(12), box, false), 1, Qt::AlignTop);
                box->column()->addLayout(row);
            }
            // The trailing stretch keeps a shorter column's content at its top when the row takes
            // the taller column's height.
            box->column()->addStretch(1);
            // Both boxes get stretch 1, so the two columns split the width equally whatever their
            // content.
            columns->addWidget(box, 1);
        };
        contributionColumn(true, summary.contributions.me);
        contributionColumn(false, summary.contributions.them);
        columnLayout(piece)->addLayout(columns);
        card->addWidget(piece);
    }

    // 7 to 9.
    bulletSection(QStringLiteral("topics"), QStringLiteral("Topics"), summary.topics, {}, std::nullopt);
    bulletSection(QStringLiteral("decisions"), QStringLiteral("Decisions & outcomes"), summary.decisions, {},
                  std::nullopt);
    bulletSection(QStringLiteral("actionItems"), QStringLiteral("Action items"), summary.actionItems,
                  QStringLiteral("circle"), Theme::systemBlue());
}

WrappedText* SessionSummaryCard::text(const QString& text, const QFont& font, const Tone& tone, qreal lineSpacingPx,
                                      QWidget* parent)
{
    // Breaks inside a token wider than the line too (a link quoted in full), so nothing is ever cut.
    auto* block = new WrappedText(parent);
    block->setFont(font);
    block->setText(text);
    block->setLineSpacing(lineSpacingPx);
    block->setSelectable(true);
    // The block is recorded with its tone before it is coloured, so every later applyTones()
    // recolours it too; the colour set just below covers the time before any palette change.
    m_toned.append({block, tone});
    block->setColor(tone.resolve(palette()));
    return block;
}

WrappedText* SessionSummaryCard::keyMomentText(const KeyMoment& moment, QWidget* parent)
{
    QString lines = QStringLiteral("“") + moment.quote + QStringLiteral("”");
    // The start is taken before anything is appended, and +1 skips the newline. For example, the
    // quote "Hi" gives “Hi”, four characters, so significanceStart is 5; with the significance
    // "Ok", the text is “Hi”, a newline, then Ok, seven characters, and the range covers
    // characters 5 and 6.
    const int significanceStart = static_cast<int>(lines.size()) + 1;
    if (!moment.significance.isEmpty())
        lines += QLatin1Char('\n') + moment.significance;
    WrappedText* block = text(lines, Fonts::make(13, Fonts::Medium), Tone::primary(), 0, parent);
    // The newline makes the significance a paragraph of its own, so this 3-pixel paragraph spacing
    // is the gap between the quote and what it meant.
    block->setParagraphSpacing(3);
    if (!moment.significance.isEmpty()) {
        m_tonedParts.append({block, significanceStart, Fonts::make(11.5), Tone::secondary()});
        // Runs at once, so the tail has its smaller font and secondary colour from the start
        // rather than after the first palette change; it also recolours every text already in
        // m_toned.
        applyTones();
    }
    return block;
}

void SessionSummaryCard::applyTones()
{
    for (const auto& [block, tone] : std::as_const(m_toned)) {
        // The QPointer becomes null when its text is deleted, so deleted texts are skipped rather
        // than dereferenced.
        if (block)
            block->setColor(tone.resolve(palette()));
    }
    for (const TonedPart& part : std::as_const(m_tonedParts)) {
        if (!part.text)
            continue;
        QTextLayout::FormatRange range;
        range.start = part.start;
        // The range runs from the start to the end of the text; with the seven-character example
        // above and a start of 5, the length is 2.
        range.length = static_cast<int>(part.text->text().size()) - part.start;
        range.format.setFont(part.font);
        range.format.setForeground(part.tone.resolve(palette()));
        // setFormats replaces the text's formats with this one range, so running applyTones()
        // again does not stack ranges.
        part.text->setFormats({range});
    }
}

void SessionSummaryCard::changeEvent(QEvent* event)
{
    // The base class handles the event first; the tones are then resolved against the palette it
    // has just settled.
    Card::changeEvent(event);
    // The card is often built before the window whose palette it is drawn in.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTones();
}

QStringList SessionSummaryCard::pieceNames() const
{
    QStringList names;
    QVBoxLayout* card = contentLayout();
    // The content layout is walked in insertion order; items without a widget and the header are
    // skipped, so a summary with only overall and topics gives {"overall", "topics"}, and an empty
    // one gives an empty list.
    for (int i = 0; i < card->count(); ++i) {
        QWidget* widget = card->itemAt(i)->widget();
        if (widget && widget->objectName() != QStringLiteral("header"))
            names.append(widget->objectName());
    }
    return names;
}

} // namespace ostrevane
