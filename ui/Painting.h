#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace ostrevane {

// The shapes of the kit: filled rounded rectangles and capsules with an optional hairline drawn
// over the fill.
class Painting {
public:
    static constexpr qreal kHairline = 0.5;

    // A null border colour draws no border.
    static void roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                            const QColor& border = {});
    static void capsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border = {});
};

} // namespace ostrevane
