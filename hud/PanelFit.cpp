/*
 * Computes a panel's next frame from its content height, keeping x and width, and reports nothing
 * for changes too small to matter.
 */
#include "hud/PanelFit.h"

#include <algorithm>
#include <cmath>

namespace ostrevane {

std::optional<QRectF> fittedPanelFrame(const QRectF& current, qreal wantedHeight, std::optional<qreal> preferredTop,
                                       const std::optional<QRectF>& visibleFrame)
{
    constexpr qreal kTolerance = 0.5;
    const qreal height = std::max(std::ceil(wantedHeight), kMinimumPanelHeight);
    const qreal top = preferredTop.value_or(current.y() + current.height());
    // Example: current y 100 and height 60 (top 160), wanted 80.2, gives height 81 and y 79. With
    // a visible bottom at 90, y becomes 90 and the top rises to 171.
    qreal y = top - height;
    if (visibleFrame && y < visibleFrame->y())
        y = visibleFrame->y();
    if (std::abs(height - current.height()) <= kTolerance && std::abs(y - current.y()) <= kTolerance)
        return std::nullopt;
    return QRectF(current.x(), y, current.width(), height);
}

} // namespace ostrevane
