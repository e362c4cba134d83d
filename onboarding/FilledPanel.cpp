/*
 * Paints a rounded panel from the stored fill, radius, border and accent. The setters only store a
 * colour and width and then ask for a repaint. paintEvent draws the fill, then the accent bar
 * clipped to the rounded shape, then the outline on top.
 */
#include "onboarding/FilledPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrevane {

FilledPanel::FilledPanel(const QColor& fill, qreal radiusPx, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radiusPx(radiusPx)
{
}

void FilledPanel::setBorder(const QColor& color, qreal widthPx)
{
    m_border = color;
    m_borderWidthPx = widthPx;
    update();
}

void FilledPanel::setAccent(const QColor& color)
{
    m_accent = color;
    update();
}

void FilledPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-border inset keeps the stroke, which is centred on the path, inside the widget; a
    // 2-wide border insets the shape by 1 on every side.
    const qreal inset = m_borderWidthPx / 2;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape, m_radiusPx, m_radiusPx);
    painter.fillPath(path, m_fill);
    if (m_accent.isValid()) {
        painter.save();
        painter.setClipPath(path);
        painter.fillRect(QRectF(shape.left(), shape.top(), 2, shape.height()), m_accent);
        painter.restore();
    }
    if (m_border.isValid() && m_borderWidthPx > 0) {
        painter.setPen(QPen(m_border, m_borderWidthPx));
        painter.drawPath(path);
    }
}

} // namespace ostrevane
