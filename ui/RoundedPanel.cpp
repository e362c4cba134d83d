/*
 * Paints a rounded panel whose fill and border tones resolve against its palette at each paint,
 * drawn at the opacity PaintOpacity gives it. The colour and width setters repaint only on a
 * change, while setAccent always repaints.
 */
#include "ui/RoundedPanel.h"

#include "ui/PaintOpacity.h"
#include "ui/Painting.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ostrevane {

RoundedPanel::RoundedPanel(qreal radius, const Tone& fill, const Tone& border, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_border(border), m_borderWidth(Painting::kHairline)
{
}

void RoundedPanel::setColors(const Tone& fill, const Tone& border)
{
    if (fill == m_fill && border == m_border)
        return;
    m_fill = fill;
    m_border = border;
    update();
}

void RoundedPanel::setBorderWidth(qreal width)
{
    if (width == m_borderWidth)
        return;
    m_borderWidth = width;
    update();
}

void RoundedPanel::setAccent(const QColor& color)
{
    m_accent = color;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The opacity of this widget and of all its ancestors, so a panel inside a dimmed or fading
    // card is drawn faded too.
    painter.setOpacity(PaintOpacity::of(this));
    const QRectF bounds(rect());
    Painting::roundedRect(painter, bounds, m_radius, fillColor(), borderColor(), m_borderWidth);
    if (m_accent.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(bounds, m_radius, m_radius);
        // The clip follows the rounded outline, so the 2-wide accent bar takes the curve of the
        // left corners instead of sticking out square.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(bounds.left(), bounds.top(), 2, bounds.height()), m_accent);
    }
}

} // namespace ostrevane
