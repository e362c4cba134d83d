/*
 * Builds the audio-sources page once, in its constructor. It stacks a centred shield symbol and
 * title, then a card holding two rows made by permissionRow, then a closing note. After
 * construction the page has no state, signals or slots; every text is fixed.
 */
#include "onboarding/PermissionsStep.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// Lays out one source: a 28-wide column with the symbol at its top centre, then a title above a
// wrapping explanation, the text column taking all remaining width through its stretch of 1.
QWidget* permissionRow(const QString& symbol, const QString& title, const QString& explanation, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The fixed column starts both rows' texts at the same x, whatever each symbol's own width.
    auto* symbolColumn = new QWidget(row);
    symbolColumn->setFixedWidth(28);
    auto* symbolLayout = new QVBoxLayout(symbolColumn);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(new SymbolLabel(symbol, 18 * Theme::kSymbolScale, Theme::systemGreen(), symbolColumn), 0,
                            Qt::AlignHCenter | Qt::AlignTop);
    // AlignTop keeps the symbol level with the title when the explanation wraps onto several
    // lines.
    layout->addWidget(symbolColumn, 0, Qt::AlignTop);

    // The labels are created on row itself; this layout only places them once it is added to the
    // row's layout.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new PlainLabel(title, Fonts::make(14, Fonts::Semibold), Qt::white, row));
    texts->addWidget(new PlainLabel(explanation, Fonts::make(11.5), Theme::white(0.65), row, {.wrap = true}));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

PermissionsStep::PermissionsStep(QWidget* parent) : QWidget(parent)
{
    // The flow is never narrower than this, so the page keeps one width and its texts wrap alike.
    setFixedWidth(kMaxWidthPx);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    auto* symbol = new SymbolLabel(QStringLiteral("lock.shield.fill"), 56 * Theme::kSymbolScale, Theme::systemGreen(), this);
    auto* symbolRow = new QVBoxLayout;
    // The 4 of bottom margin adds to the stack's 18 of spacing, setting the symbol a little
    // further from the title.
    symbolRow->setContentsMargins(0, 0, 0, 4);
    symbolRow->addWidget(symbol, 0, Qt::AlignHCenter);
    stack->addLayout(symbolRow);
    stack->addWidget(new PlainLabel(tr("Two audio sources, audio only"),
                                    Fonts::make(24, Fonts::Bold, FontDesign::Rounded), Qt::white, this,
                                    {.alignment = Qt::AlignCenter}));

    auto* card = new RoundedPanel(12, Theme::white(0.05), {}, this);
    card->setObjectName(QStringLiteral("permissionCard"));
    auto* rows = new QVBoxLayout(card);
    // These margins and the 14 of spacing set the gap around and between the two rows; the object
    // name set above lets the card be found by name.
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(14);
    rows->addWidget(permissionRow(QStringLiteral("mic.fill"), tr("Microphone"),
                                  tr("To capture what you say. Audio is streamed for transcription and never stored — "
                                     "transcripts and debriefs are saved only on this computer."),
                                  card));
    rows->addWidget(permissionRow(QStringLiteral("rectangle.on.rectangle"), tr("System Audio"),
                                  tr("How Ostrevane hears the other side of the call: the monitor of your sound output. "
                                     "Only audio is captured — never your screen or video."),
                                  card));
    stack->addWidget(card);

    // The explicit line breaks fix where the note's sentences break; wrapping still folds any line
    // that runs past the page's fixed 560 width.
    auto* closingNote = new PlainLabel(
        tr("Linux asks no permission for these: desktop apps can record both without a prompt.\n"
           "Ostrevane uses the default microphone and output of your sound settings;\n"
           "one that is missing is named when you press Start."),
        Fonts::make(12), Theme::white(0.55), this, {.wrap = true, .alignment = Qt::AlignCenter});
    closingNote->setObjectName(QStringLiteral("closingNote"));
    stack->addWidget(closingNote);
}

} // namespace ostrevane
