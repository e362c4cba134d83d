/*
 * Draws a hot key's keys as a small cap. sizeHint and paintEvent both use the same monospaced key
 * font, so the measured size always fits the drawn text.
 */
#include "hud/LegendKey.h"

#include "hud/HUDText.h"
#include "ui/Fonts.h"
#include "ui/Painting.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kInsetX = 4;
constexpr qreal kInsetY = 1.5;

QFont keyFont() { return Fonts::make(9.5, Fonts::Medium, FontDesign::Monospaced); }
} // namespace

LegendKey::LegendKey(const QString& keys, QWidget* parent) : QWidget(parent), m_keys(keys)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LegendKey::sizeHint() const
{
    const QFontMetricsF metrics(keyFont());
    // Rounded up so the cap never clips its text. For example, an advance of 20.3 gives ceil(8 +
    // 20.3) = 29 px wide.
    return {static_cast<int>(std::ceil(2 * kInsetX + metrics.horizontalAdvance(m_keys))),
            static_cast<int>(std::ceil(2 * kInsetY + metrics.height()))};
}

void LegendKey::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::roundedRect(painter, QRectF(rect()), 3.5, white(0.08));
    painter.setFont(keyFont());
    painter.setPen(white(0.6));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, m_keys);
}

} // namespace ostrevane
