#include "shell/ControlWindowPlacement.h"

#include <algorithm>
#include <limits>

namespace ostrevane {

namespace {

// The corner positions (on one axis) at which `guarded` (from `guardedStart` to `guardedEnd` inside the
// window) ends just before an obstacle or starts just after it.
void addEdges(QList<int>& positions, int guardedStart, int guardedEnd, int obstacleStart, int obstacleEnd)
{
    positions.append(obstacleStart - ControlWindowPlacement::kGapPx - guardedEnd);
    positions.append(obstacleEnd + ControlWindowPlacement::kGapPx - guardedStart);
}

// `wholly`: the whole window stays on the screen where it fits; otherwise only its top-left corner and the
// guarded part do, and the window may reach past the screen's bottom edge.
std::optional<QPoint> nearestClear(const QRect& available, const QSize& size, const QRect& guarded,
                                   const QList<QRect>& obstacles, QPoint centred, bool wholly)
{
    QList<int> xs{centred.x(), available.left(), available.left() + available.width() - size.width()};
    QList<int> ys{centred.y(), available.top(), available.top() + available.height() - size.height()};
    for (const QRect& obstacle : obstacles) {
        addEdges(xs, guarded.left(), guarded.left() + guarded.width(), obstacle.left(), obstacle.left() + obstacle.width());
        addEdges(ys, guarded.top(), guarded.top() + guarded.height(), obstacle.top(), obstacle.top() + obstacle.height());
    }
    // On the screen whenever the window fits there; a window larger than the screen keeps its top-left on it.
    const int maxX = std::max(available.left(), available.left() + available.width() - size.width());
    const int maxY = std::max(available.top(), available.top() + available.height() -
                                                   (wholly ? size.height() : guarded.top() + guarded.height()));
    std::optional<QPoint> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int x : xs) {
        for (int y : ys) {
            const QPoint corner(std::clamp(x, available.left(), maxX), std::clamp(y, available.top(), maxY));
            const QRect placed = guarded.translated(corner);
            const bool clear = std::none_of(obstacles.cbegin(), obstacles.cend(), [&](const QRect& obstacle) {
                return placed.intersects(obstacle.adjusted(-ControlWindowPlacement::kGapPx + 1,
                                                           -ControlWindowPlacement::kGapPx + 1,
                                                           ControlWindowPlacement::kGapPx - 1,
                                                           ControlWindowPlacement::kGapPx - 1));
            });
            if (!clear)
                continue;
            const QPoint offset = corner - centred;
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

QPoint ControlWindowPlacement::topLeft(const QRect& available, const QSize& windowSize,
                                       const std::optional<QRect>& startButton, const QList<QRect>& panels)
{
    QRect centredRect(QPoint(), windowSize);
    centredRect.moveCenter(available.center());
    const QPoint centred = centredRect.topLeft();

    QList<QRect> columns;
    for (const QRect& panel : panels) {
        const int bottom = std::max(panel.bottom(), available.bottom());
        columns.append(QRect(QPoint(panel.left(), panel.top()), QPoint(panel.right(), bottom)));
    }
    const QRect whole(QPoint(), windowSize);
    struct Pass {
        QRect guarded;
        const QList<QRect>* obstacles;
        bool wholly;
    };
    QList<Pass> passes{{whole, &columns, true}, {whole, &panels, true}};
    if (startButton) {
        passes.append({*startButton, &columns, false});
        passes.append({*startButton, &panels, false});
    }
    for (const Pass& pass : passes) {
        if (const std::optional<QPoint> corner =
                nearestClear(available, windowSize, pass.guarded, *pass.obstacles, centred, pass.wholly))
            return *corner;
    }
    return centred;
}

} // namespace ostrevane
