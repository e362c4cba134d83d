#include "hud/CollapsedCueRow.h"

#include "core/AppState.h"
#include "hud/ElidedLabel.h"
#include "hud/HUDText.h"
#include "ui/Fonts.h"
#include "ui/KindPill.h"
#include "ui/PaintOpacity.h"
#include "ui/Painting.h"
#include "ui/RelativeTime.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace ostrevane {

CollapsedCueRow::CollapsedCueRow(AppState& state, const Suggestion& suggestion, std::function<void()> onExpand,
                                 QWidget* parent)
    : QWidget(parent), m_state(state), m_suggestion(suggestion), m_onExpand(std::move(onExpand))
{
    setToolTip(QStringLiteral("Show this cue"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 7, 11, 7);
    row->setSpacing(8);
    m_kind = new KindPill(suggestion.kind, false, this);
    m_line = new ElidedLabel(Fonts::make(12), white(0.62), Qt::ElideRight, this);
    m_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_age = makeHUDLabel(QString(), Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced), white(0.32), this);
    m_age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* chevron = new SymbolLabel(QStringLiteral("chevron.down"), 8.5 * Theme::kSymbolScale, white(0.35), this);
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
    m_kind->setKind(suggestion.kind);
    refresh();
}

void CollapsedCueRow::refresh()
{
    m_line->setText(m_suggestion.prompt ? *m_suggestion.prompt : m_suggestion.text);
    refreshAge();
}

void CollapsedCueRow::refreshAge()
{
    m_age->setText(relativeTimeString(m_suggestion.timestamp, m_state.clock()));
}

void CollapsedCueRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(PaintOpacity::of(this));
    const qreal half = Painting::kHairline / 2;
    Painting::roundedRect(painter, QRectF(rect()).adjusted(half, half, -half, -half), 10,
                          white(m_hovering ? 0.07 : 0.03), white(0.06));
}

void CollapsedCueRow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void CollapsedCueRow::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click && m_onExpand) {
        const std::function<void()> onExpand = m_onExpand;
        onExpand();
    }
}

void CollapsedCueRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_line->setColor(white(hovering ? 0.9 : 0.62));
    update();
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
