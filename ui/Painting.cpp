/*
 * Draws the kit's rounded shapes on the caller's painter and restores the painter's state
 * afterwards, so pen, brush and antialiasing never leak out to the caller.
 */
#include "ui/Painting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ostrevane {

void Painting::roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                           const QColor& border, qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, radius, radius);
    }
    if (border.isValid() && border.alpha() > 0 && borderWidth > 0) {
        // The border lies inside the shape, so the widget's own rectangle never clips it.
        const qreal inset = borderWidth / 2;
        const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, borderWidth));
        // The outline's radius shrinks by the inset so it stays concentric with the fill: radius 6
        // with a hairline gives 5.75, and a radius smaller than the inset gives 0.
        const qreal r = std::max<qreal>(0, radius - inset);
        painter.drawRoundedRect(inner, r, r);
    }
    painter.restore();
}

void Painting::capsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border)
{
    // Half the shorter side as radius: a 40×16 rect gets radius 8, so its short ends are
    // semicircles.
    roundedRect(painter, rect, std::min(rect.width(), rect.height()) / 2, fill, border);
}

} // namespace ostrevane
