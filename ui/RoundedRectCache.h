#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace ostrevane {

// Draws the kit's rounded rectangles (fill and hairline as Painting::roundedRect draws them) from a small
// cached picture of their corners, stretching its edges and filling the middle. Rasterising an antialiased
// outline costs with the shape's size; a page of cards or a list of bubbles repaints many large ones.
class RoundedRectCache {
public:
    // `rect` in whole pixels; a null border draws none.
    static void draw(QPainter& painter, const QRect& rect, int radiusPx, const QColor& fill, const QColor& border = {});
};

} // namespace ostrevane
