#include "shell/ControlWindowPlacement.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace ostrevane {

namespace {

using Clearance = ControlWindowPlacement::Clearance;
constexpr int kGap = ControlWindowPlacement::kGapPx;

// Exclusive ends: the first column right of a rectangle, the first row below it.
int endX(const QRect& rect) { return rect.x() + rect.width(); }
int endY(const QRect& rect) { return rect.y() + rect.height(); }

// The corner moved so that a window of `size` lies wholly on the screen; one larger than the screen keeps
// its top-left corner, and so its title bar, on it.
QPoint onScreen(const QRect& available, const QSize& size, QPoint corner)
{
    const int maxX = std::max(available.left(), endX(available) - size.width());
    const int maxY = std::max(available.top(), endY(available) - size.height());
    return {std::clamp(corner.x(), available.left(), maxX), std::clamp(corner.y(), available.top(), maxY)};
}

QPoint centred(const QRect& available, const QSize& size)
{
    QRect rect(QPoint(), size);
    rect.moveCenter(available.center());
    return onScreen(available, size, rect.topLeft());
}

// The window's own size, no larger than the screen (never below its least size); then the sizes at which it
// just fits beside, above or below one of the obstacles, the larger first.
QList<QSize> sizesToTry(const QRect& available, const ControlWindowPlacement::Window& window,
                        const QList<QRect>& obstacles)
{
    const QSize full = window.size.boundedTo(available.size()).expandedTo(window.minimumSize);
    QList<QSize> smaller;
    const auto add = [&](const QSize& size) {
        const bool fits = size.width() >= window.minimumSize.width() && size.height() >= window.minimumSize.height();
        const bool less = size.width() <= full.width() && size.height() <= full.height() && size != full;
        if (fits && less && !smaller.contains(size))
            smaller.append(size);
    };
    for (const QRect& obstacle : obstacles) {
        add({obstacle.left() - kGap - available.left(), full.height()});
        add({endX(available) - endX(obstacle) - kGap, full.height()});
        add({full.width(), obstacle.top() - kGap - available.top()});
        add({full.width(), endY(available) - endY(obstacle) - kGap});
    }
    std::stable_sort(smaller.begin(), smaller.end(), [](const QSize& a, const QSize& b) {
        return qint64(a.width()) * a.height() > qint64(b.width()) * b.height();
    });
    return QList<QSize>{full} + smaller;
}

// The corner nearest the centred one at which `guarded` (a part of the window, in its coordinates) keeps the
// gap to every obstacle while the window lies on the screen. The candidates are the centred corner, the
// screen's edges and the places where the guarded part ends just before an obstacle or starts just after it.
// `onScreenPart` is the part of the window from its top that must lie on the screen: all of it, but for the
// last resort.
std::optional<QPoint> nearestClear(const QRect& available, const QSize& size, const QRect& guarded,
                                   const QList<QRect>& obstacles, QSize onScreenPart = {})
{
    if (onScreenPart.isEmpty())
        onScreenPart = size;
    const QPoint middle = centred(available, size);
    QList<int> xs{middle.x(), available.left(), endX(available) - size.width()};
    QList<int> ys{middle.y(), available.top(), endY(available) - onScreenPart.height()};
    for (const QRect& obstacle : obstacles) {
        xs << obstacle.left() - kGap - endX(guarded) << endX(obstacle) + kGap - guarded.left();
        ys << obstacle.top() - kGap - endY(guarded) << endY(obstacle) + kGap - guarded.top();
    }
    std::optional<QPoint> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const int x : xs) {
        for (const int y : ys) {
            const QPoint corner = onScreen(available, onScreenPart, QPoint(x, y));
            const QRect placed = guarded.translated(corner);
            const bool clear = std::none_of(obstacles.cbegin(), obstacles.cend(), [&](const QRect& obstacle) {
                return placed.intersects(obstacle.adjusted(-kGap + 1, -kGap + 1, kGap - 1, kGap - 1));
            });
            if (!clear)
                continue;
            const QPoint offset = corner - middle;
            const qint64 distance = qint64(offset.x()) * offset.x() + qint64(offset.y()) * offset.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = corner;
            }
        }
    }
    return best;
}

} // namespace

ControlWindowPlacement::Placement ControlWindowPlacement::place(const QRect& available, const Window& window,
                                                                const QList<Panel>& panels)
{
    QList<QRect> largest;
    QList<QRect> present;
    for (const Panel& panel : panels) {
        const QRect grown = panel.largest.united(panel.present);
        largest.append(grown);
        // A panel widens to its fullest as soon as a session starts (its header fills); only its height grows
        // over the session.
        present.append(QRect(QPoint(grown.left(), panel.present.top()), QPoint(grown.right(), panel.present.bottom())));
    }
    const struct {
        bool whole;
        const QList<QRect>* obstacles;
        Clearance clearance;
    } passes[] = {
        {true, &largest, Clearance::WholeAsPanelsGrow},
        {false, &largest, Clearance::HeaderAsPanelsGrow},
        {true, &present, Clearance::WholeForNow},
        {false, &present, Clearance::HeaderForNow},
    };
    for (const auto& pass : passes) {
        for (const QSize& size : sizesToTry(available, window, *pass.obstacles)) {
            const QRect guarded = pass.whole
                ? QRect(QPoint(), size)
                : QRect(0, 0, size.width(), std::clamp(window.headerHeightPx, 1, size.height()));
            if (const std::optional<QPoint> corner = nearestClear(available, size, guarded, *pass.obstacles))
                return {QRect(*corner, size), pass.clearance};
        }
    }
    // The last resort: the title bar and Start/Stop clear of the panels as they grow, at the window's least
    // size, its bottom past the screen's edge where it must be; the rest of it stays in reach by a move.
    const QSize least = window.minimumSize.boundedTo(QSize(available.width(), window.minimumSize.height()));
    const QRect header(0, 0, least.width(), std::clamp(window.headerHeightPx, 1, least.height()));
    if (const std::optional<QPoint> corner = nearestClear(available, least, header, largest, header.size()))
        return {QRect(*corner, least), Clearance::HeaderPastScreenBottom};
    const QSize size = window.size.boundedTo(available.size()).expandedTo(window.minimumSize);
    return {QRect(centred(available, size), size), Clearance::None};
}

} // namespace ostrevane
