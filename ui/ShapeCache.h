#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace ostrevane {

// Filled rounded rectangles with a border line inside their edge, drawn from small images made once per
// look and kept: the corners as they are, the edges stretched from one row or column, the middle a plain
// fill. Filling and stroking an antialiased rounded path at every paint is what made a list of cards slow
// to repaint; a few image copies are not.
class ShapeCache {
public:
    // A null or transparent `fill` draws no fill; a null or transparent `border`, or `borderWidth` 0, no
    // border. The border lies inside `rect`.
    static void roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                            const QColor& border, qreal borderWidth);
};

} // namespace ostrevane
