/*
 * Draws a small round button as a faintly tinted circle with a clockwise-arrow symbol centred in
 * it, sized to the symbol plus padding on each side, and counts a press only when it lands inside
 * that circle.
 */
#include "control/ReapplyStealthButton.h"

#include "ui/DarkPalette.h"
#include "ui/Icon.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kSymbolPx = 10 * Theme::kSymbolScale;
constexpr qreal kPad = 5;
} // namespace

ReapplyStealthButton::ReapplyStealthButton(QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize ReapplyStealthButton::sizeHint() const
{
    // Symbol plus padding on both sides, rounded up: with a symbol scale of 1 that is ceil(10 +
    // 10) = 20, a 20 by 20 square.
    const int side = int(std::ceil(kSymbolPx + 2 * kPad));
    return {side, side};
}

bool ReapplyStealthButton::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    // The half pixel moves the test to the centre of the pressed pixel rather than its top-left
    // corner.
    const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    const qreal radius = std::min(width(), height()) / 2.0;
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
}

void ReapplyStealthButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(DarkPalette::primary(palette()), 0.07));
    painter.drawEllipse(bounds);
    const QPixmap symbol = Icon::pixmap(QStringLiteral("arrow.clockwise"), kSymbolPx,
                                        DarkPalette::secondary(palette()), devicePixelRatioF());
    painter.drawPixmap(QPointF(bounds.center().x() - kSymbolPx / 2, bounds.center().y() - kSymbolPx / 2), symbol);
}

} // namespace ostrevane
