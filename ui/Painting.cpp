#include "ui/Painting.h"

#include "ui/ShapeCache.h"

#include <QPainter>

#include <algorithm>

namespace ostrevane {

void Painting::roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                           const QColor& border, qreal borderWidth)
{
    // The border lies inside the shape, so the widget's own rectangle never clips it. Drawn from cached
    // pieces: repainting a list of cards must not fill and stroke a path per card.
    ShapeCache::roundedRect(painter, rect, radius, fill, border, borderWidth);
}

void Painting::capsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border)
{
    roundedRect(painter, rect, std::min(rect.width(), rect.height()) / 2, fill, border);
}

} // namespace ostrevane
