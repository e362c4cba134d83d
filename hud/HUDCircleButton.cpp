/*
 * Draws the header's round button as a faint white circle with the symbol's glyph centred on it in
 * the icon font. The button's size comes from the scaled symbol plus padding. Only presses that
 * land inside the circle count.
 */
#include "hud/HUDCircleButton.h"

#include "ui/Icon.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kPaddingPx = 5;

} // namespace

HUDCircleButton::HUDCircleButton(const QString& symbol, qreal symbolPx, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolPx(symbolPx), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

QSize HUDCircleButton::sizeHint() const
{
    // The side is the scaled glyph plus 5 px of padding on each side, rounded up so the glyph is
    // not cut off at a fractional size.
    const int side = int(std::ceil(m_symbolPx * Theme::kSymbolScale + 2 * kPaddingPx));
    return {side, side};
}

bool HUDCircleButton::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = std::min(width(), height()) / 2.0;
    // Measures from the pixel's centre, so a press in a corner of the square bounds, outside the
    // inscribed circle, does not click the button.
    const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
}

void HUDCircleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    // The circle is the largest square centred in the widget, so a layout that stretches the
    // button keeps it round.
    const QRectF circle(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Qt::white, 0.1));
    painter.drawEllipse(circle);
    painter.setFont(Icon::font(m_symbolPx * Theme::kSymbolScale));
    painter.setPen(m_color);
    painter.drawText(circle, Qt::AlignCenter, Icon::text(m_symbol));
}

} // namespace ostrevane
