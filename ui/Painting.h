#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace ostrevane {

// The shapes of the kit: filled rounded rectangles and capsules with an optional border (a hairline unless told
// otherwise) drawn over the fill.
class Painting {
public:
    static constexpr qreal kHairline = 0.5;

    // A null fill or border colour draws no fill or border.
    static void roundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                            const QColor& border = {}, qreal borderWidth = kHairline);
    static void capsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border = {});
};

} // namespace ostrevane
