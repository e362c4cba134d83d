#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace ostrevane {

// Window placement is designed in "design coordinates": origin at the bottom-left corner of the
// primary screen, y growing upwards, a rectangle placed by its bottom-left corner. Qt counts from
// the top-left corner with y growing downwards. Every conversion goes through these two functions;
// `primaryHeight` is the height of the primary screen's full geometry.
QRectF designRectFromQt(const QRectF& qtRect, qreal primaryHeight);
QRectF qtRectFromDesign(const QRectF& designRect, qreal primaryHeight);

// The primary screen's available area (without panels and docks) in design coordinates; nothing
// when there is no screen.
std::optional<QRectF> primaryAvailableDesignRect();
// The primary screen's height, for converting back.
qreal primaryScreenHeight();

} // namespace ostrevane
