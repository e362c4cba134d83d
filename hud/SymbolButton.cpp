/*
 * Draws a symbol-only button. Its square size and its drawn glyph both derive from m_symbolPx,
 * which is the text size scaled by Theme::kSymbolScale.
 */
#include "hud/SymbolButton.h"

#include "ui/PaintOpacity.h"
#include "ui/Icon.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

SymbolButton::SymbolButton(const QString& symbol, qreal textPx, const QColor& color, qreal paddingPx,
                           const QColor& circle, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_symbolPx(textPx * Theme::kSymbolScale), m_color(color),
      m_paddingPx(paddingPx), m_circle(circle)
{
    setCursor(Qt::PointingHandCursor);
    // Clicking does not take keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // The side is the symbol size plus padding on both sides, rounded up. For example, a 12 px
    // symbol with 4 px padding gives 20.
    const int side = static_cast<int>(std::ceil(m_symbolPx + 2 * m_paddingPx));
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies the widget's painted opacity by 0.35 when disabled; QAbstractButton already
    // ignores clicks in that state.
    painter.setOpacity(PaintOpacity::of(this) * (isEnabled() ? 1.0 : 0.35));
    if (m_circle.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_circle);
        // The circle fills the whole square, so the padding decides how far it reaches past the
        // glyph.
        painter.drawEllipse(QRectF(rect()));
    }
    painter.setFont(Icon::font(m_symbolPx));
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignCenter, Icon::text(m_symbol));
}

} // namespace ostrevane
