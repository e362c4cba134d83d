/*
 * Shows an older cue as one clickable line: a kind pill, the cue's prompt or its text cut at the
 * end, its relative age and a chevron. The constructor builds the row and fills it through
 * refresh. setSuggestion refills it only when the cue really changed. A left press followed by a
 * left release inside the row calls the expand callback. Entering and leaving the row toggle a
 * hover state that brightens the line and the fill.
 */
#include "hud/CollapsedCueRow.h"

#include "platform/Clock.h"
#include "ui/ElidedLabel.h"
#include "ui/Fonts.h"
#include "ui/KindPill.h"
#include "ui/PlainLabel.h"
#include "ui/RelativeTime.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace ostrevane {

CollapsedCueRow::CollapsedCueRow(const Clock& clock, const Suggestion& suggestion, std::function<void()> onExpand,
                                 QWidget* parent)
    : RoundedPanel(10, Theme::white(0.03), Theme::white(0.06), parent),
      m_clock(clock),
      m_suggestion(suggestion),
      m_onExpand(std::move(onExpand))
{
    setToolTip(QStringLiteral("Show this cue"));
    // Hover brightens the row but leaves the pointer as it is: only a full card, which pins on a click,
    // shows the pointing hand.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 7, 11, 7);
    row->setSpacing(8);
    m_kind = new KindPill(suggestion.kind, false, this);
    // The line is the only stretching widget, so it takes all the spare width and its text is cut
    // at the right when it does not fit.
    m_line = new ElidedLabel(Fonts::make(12), Theme::white(0.62), Qt::ElideRight, this);
    m_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_age =
        new PlainLabel(QString(), Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced), Theme::white(0.32), this);
    m_age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* chevron =
        new SymbolLabel(QStringLiteral("chevron.down"), 8.5 * Theme::kSymbolScale, Theme::white(0.35), this);
    row->addWidget(m_kind, 0, Qt::AlignVCenter);
    row->addWidget(m_line, 1, Qt::AlignVCenter);
    row->addWidget(m_age, 0, Qt::AlignVCenter);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    refresh();
}

void CollapsedCueRow::setSuggestion(const Suggestion& suggestion)
{
    if (suggestion == m_suggestion)
        return;
    m_suggestion = suggestion;
    // The pill is updated here and not in refresh, because refresh only rewrites the line and the
    // age.
    m_kind->setKind(suggestion.kind);
    refresh();
}

void CollapsedCueRow::refresh()
{
    // A cue with a prompt shows that prompt in place of its text.
    m_line->setText(m_suggestion.prompt ? *m_suggestion.prompt : m_suggestion.text);
    refreshAge();
}

void CollapsedCueRow::refreshAge()
{
    m_age->setText(relativeTimeString(m_suggestion.timestamp, m_clock));
}

void CollapsedCueRow::mousePressEvent(QMouseEvent* event)
{
    // A press by any other button clears the flag, so a later left release after a right press
    // does not expand the row.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void CollapsedCueRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the row's rectangle cancels the click, so pressing and then dragging off
    // the row does nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click && m_onExpand) {
        // The callback is copied first, so the callable stays alive for the whole call even if the
        // call replaces or destroys this row and its member.
        const std::function<void()> onExpand = m_onExpand;
        onExpand();
    }
}

void CollapsedCueRow::setHovering(bool hovering)
{
    // Repeated enter or leave events with no change skip the recolouring.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_line->setColor(Theme::white(hovering ? 0.9 : 0.62));
    // Only the fill brightens on hover (0.03 to 0.07); the border keeps its 0.06 white.
    setColors(Theme::white(hovering ? 0.07 : 0.03), Theme::white(0.06));
}

void CollapsedCueRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void CollapsedCueRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

} // namespace ostrevane
