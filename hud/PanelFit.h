#pragma once

#include <QRectF>

#include <optional>

namespace ostrevane {

// The least height a floating panel takes, whatever its content reports.
inline constexpr qreal kMinimumPanelHeight = 44;

// Where a floating panel goes for a content height. Every rectangle is in design coordinates (origin
// bottom-left, y upwards, see ScreenCoordinates.h): x() and y() are the bottom-left corner and the top
// edge is y() + height().
//
// The panel keeps its x and width, takes the wanted height rounded up to a whole point (at least
// kMinimumPanelHeight) and hangs from `preferredTop` (else from its current top). Its bottom never goes
// below the bottom of `visibleFrame` (the visible area of its screen; no clamp without a screen): a tall
// panel rises above the kept top instead, and comes back under it once its content shrinks. There is
// no clamp at the top and no maximum height.
//
// Nothing when height and bottom would each move by at most half a point: the stream of height reports
// a layout pass produces then causes no frame change and no repaint.
std::optional<QRectF> fittedPanelFrame(const QRectF& current, qreal wantedHeight, std::optional<qreal> preferredTop,
                                       const std::optional<QRectF>& visibleFrame);

} // namespace ostrevane
