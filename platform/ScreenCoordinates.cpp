/*
 * Flips rectangles between Qt's top-left, y-down coordinates and the bottom-left, y-up design
 * coordinates of the primary screen.
 */
#include "platform/ScreenCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

namespace ostrevane {

QRectF designRectFromQt(const QRectF& qtRect, qreal primaryHeight)
{
    // For example, with primaryHeight 1080, y 100 and height 200 give design y 1080 - 300 = 780.
    return QRectF(qtRect.x(), primaryHeight - (qtRect.y() + qtRect.height()), qtRect.width(), qtRect.height());
}

// Flipping 780 back gives 1080 - (780 + 200) = 100.
QRectF qtRectFromDesign(const QRectF& designRect, qreal primaryHeight)
{
    // The same flip both ways.
    return designRectFromQt(designRect, primaryHeight);
}

std::optional<QRectF> primaryAvailableDesignRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return designRectFromQt(QRectF(screen->availableGeometry()), screen->geometry().height());
}

qreal primaryScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // 0 when there is no screen.
    return screen ? screen->geometry().height() : 0;
}

} // namespace ostrevane
