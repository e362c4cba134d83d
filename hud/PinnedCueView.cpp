/*
 * Builds a pinned cue's card: a header with kind pill, label and close button, a scroll holding
 * the cue text, and a footer with Copy and Reword. refresh is the single routine that redraws from
 * state. It runs at construction, when the cue board's pinned cues or rewording ids change, when
 * the session starts or stops, and when the Copy mark sets or clears. Each run reads the cue again
 * through current, so a rewording replaces the shown cue in place.
 */
#include "hud/PinnedCueView.h"

#include "core/CueBoard.h"
#include "core/SessionController.h"
#include "hud/HUDCircleButton.h"
#include "platform/DesktopServices.h"
#include "ui/AutoHeightScroll.h"
#include "ui/ChipButton.h"
#include "ui/ContentHeightReporter.h"
#include "ui/CueTextBlock.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/KindPill.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

constexpr qreal kCardRadius = 14;

} // namespace

PinnedCueView::PinnedCueView(const Suggestion& initial, CueBoard& cues, const SessionController& session,
                             Clock& clock, DesktopServices& desktop, std::function<void(int heightPx)> onHeightChange,
                             QWidget* parent)
    : QWidget(parent),
      m_initial(initial),
      m_cues(cues),
      m_session(session),
      m_desktop(desktop),
      m_copiedTimer(clock)
{
    DarkPalette::apply(this);
    setAttribute(Qt::WA_TranslucentBackground);

    // The panel's background with a hairline in the cue's kind colour.
    auto* card = new RoundedPanel(kCardRadius, Theme::hudPanelBackground(), {}, this);
    // Kept as a RoundedPanel so refresh can recolour it. The border starts empty until the first
    // refresh sets the kind colour.
    m_card = card;
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(13, 13, 13, 13);
    cardLayout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_kindPill = new KindPill(initial.kind, true, card);
    auto* pinnedLabel = new PlainLabel(
        QStringLiteral("Pinned"), Fonts::make(10, Fonts::Regular, FontDesign::Monospaced), Theme::white(0.4), card);
    m_closeButton = new HUDCircleButton(QStringLiteral("xmark"), 9, Theme::white(0.7), card);
    m_closeButton->setToolTip(QStringLiteral("Close this pinned cue"));
    header->addWidget(m_kindPill, 0, Qt::AlignVCenter);
    header->addWidget(pinnedLabel, 0, Qt::AlignVCenter);
    header->addStretch();
    header->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    cardLayout->addLayout(header);

    // Given kScrollMaxHeightPx as its limit; refresh calls remeasure after the text may have
    // changed.
    m_scroll = new AutoHeightScroll(kScrollMaxHeightPx, card);
    m_textBlock = new CueTextBlock(initial);
    m_scroll->setContent(m_textBlock);
    cardLayout->addWidget(m_scroll);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(6);
    m_copyChip = new ChipButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), Theme::kindColor(initial.kind),
                                ChipButton::Style::HUD, card);
    m_copyChip->setProminent(true);
    m_copyChip->setToolTip(QStringLiteral("Copy script (or text) to clipboard"));
    m_rewordChip = new ChipButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Reword"),
                                  Theme::white(0.78), ChipButton::Style::HUD, card);
    footer->addWidget(m_copyChip);
    footer->addWidget(m_rewordChip);
    footer->addStretch();
    cardLayout->addLayout(footer);

    // The card keeps its natural height at the top; the panel fits itself to that height.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(card);
    outer->addStretch(1);

    // Passes the card's height on through onHeightChange, which lets the hosting panel fit itself
    // to the card.
    m_heightReporter = new ContentHeightReporter(card, std::move(onHeightChange), this);

    connect(m_copyChip, &QAbstractButton::clicked, this, &PinnedCueView::copy);
    // Reword acts on the cue shown now, which may already be a rewording of the initial one.
    connect(m_rewordChip, &QAbstractButton::clicked, this, [this] { m_cues.reword(current()); });
    // Unpinning closes this view's own panel, which goes on the next turn of the event loop.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { m_cues.unpin(controllerID()); });

    connect(&cues, &CueBoard::pinnedSuggestionsChanged, this, &PinnedCueView::refresh);
    connect(&cues, &CueBoard::rewordingIDsChanged, this, &PinnedCueView::refresh);
    connect(&session, &SessionController::isRunningChanged, this, &PinnedCueView::refresh);
    // Runs once here so the first paint already has the border colour, chip states and tooltips.
    refresh();
}

PinnedCueView::~PinnedCueView() = default;

Suggestion PinnedCueView::current() const
{
    // Looks up the pinned value under the id this view was made for. When the board holds no such
    // value, it falls back to the cue the view was made with.
    return m_cues.pinnedSuggestions().value(controllerID(), m_initial);
}

void PinnedCueView::refresh()
{
    const Suggestion cue = current();
    const QColor kindColor = Theme::kindColor(cue.kind);
    m_kindPill->setKind(cue.kind);
    m_card->setColors(Theme::hudPanelBackground(), Theme::withOpacity(kindColor, 0.3));
    m_textBlock->setSuggestion(cue);

    m_copyChip->setTint(kindColor);
    m_copyChip->setIcon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_copyChip->setLabel(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));

    // Answers get no Reword chip.
    m_rewordChip->setVisible(cue.kind != CueKind::Answer);
    const bool running = m_session.isRunning();
    // While this cue is being reworded, the chip shows progress and stays disabled whatever the
    // session does. Otherwise it is enabled only while the session runs.
    if (m_cues.rewordingIDs().contains(cue.id)) {
        m_rewordChip->setIcon({});
        m_rewordChip->setLabel(QStringLiteral("Rewording…"));
        m_rewordChip->setEnabled(false);
    } else {
        m_rewordChip->setIcon(QStringLiteral("arrow.triangle.2.circlepath"));
        m_rewordChip->setLabel(QStringLiteral("Reword"));
        m_rewordChip->setEnabled(running);
    }
    // The tooltip depends only on whether the session runs, not on a rewording in progress.
    m_rewordChip->setToolTip(running ? QStringLiteral("Ask for a different phrasing")
                                     : QStringLiteral("Rewording needs a running session"));
    // New text or chip labels may change the content height, so the scroll measures again.
    m_scroll->remeasure();
}

void PinnedCueView::copy()
{
    // Copies the text of the cue shown now, not the initial one.
    m_desktop.copyText(current().copyText());
    // A second press while "Copied" shows leaves the first press's timer running.
    if (!m_copied) {
        m_copied = true;
        // After kCopiedDuration (1500 ms) the mark clears and the card redraws. Presses in that
        // window copy again but start no new timer.
        m_copiedTimer.start(kCopiedDuration, [this] {
            m_copied = false;
            refresh();
        });
    }
    // Redraws at once so the chip shows Copied.
    refresh();
}

} // namespace ostrevane
