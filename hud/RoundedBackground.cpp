/*
 * Paints a filled rounded rectangle with an optional border. setColors repaints only when one of
 * the colours actually changes.
 */
#include "hud/RoundedBackground.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrevane {

RoundedBackground::RoundedBackground(qreal radius, const QColor& fill, const QColor& border, qreal borderWidth,
                                     QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_border(border), m_borderWidth(borderWidth)
{
}

void RoundedBackground::setColors(const QColor& fill, const QColor& border)
{
    if (fill == m_fill && border == m_border)
        return;
    m_fill = fill;
    m_border = border;
    update();
}

void RoundedBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a border, the path is inset by half the pen width so the centred stroke stays inside
    // the widget; a 0.5 border insets 0.25 on each side. Without a valid border colour, nothing is
    // inset or stroked.
    const qreal half = m_border.isValid() ? m_borderWidth / 2 : 0;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius, m_radius);
    painter.fillPath(path, m_fill);
    if (m_border.isValid())
        painter.strokePath(path, QPen(m_border, m_borderWidth));
}

} // namespace ostrevane
