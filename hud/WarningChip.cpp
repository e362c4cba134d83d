/*
 * Draws a small fixed-size chip: a rounded orange wash, a symbol in a square box at the left, then
 * a label. The size hint and the painting use the same constants and font, so the label's measured
 * width is exactly the room it is given.
 */
#include "hud/WarningChip.h"

#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kSymbolPx = 8 * Theme::kSymbolScale;
constexpr qreal kSpacing = 3;
constexpr qreal kInsetX = 5;
constexpr qreal kInsetY = 2;
constexpr qreal kRadius = 4;

// This is the one font used for both measuring and drawing. If the two differed, the label would
// clip or leave a gap.
QFont labelFont() { return Fonts::make(8.5, Fonts::Bold, FontDesign::Monospaced); }
} // namespace

WarningChip::WarningChip(const QString& symbol, const QString& label, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_label(label)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize WarningChip::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // The width is 2·5 + kSymbolPx + 3 + the label's advance. A label 40 wide gives 53 +
    // kSymbolPx, rounded up. The height is the taller of the symbol and the text line, plus 2·2.
    return {static_cast<int>(std::ceil(2 * kInsetX + kSymbolPx + kSpacing + metrics.horizontalAdvance(m_label))),
            static_cast<int>(std::ceil(2 * kInsetY + std::max(kSymbolPx, metrics.height())))};
}

void WarningChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::roundedRect(painter, QRectF(rect()), kRadius, Theme::withOpacity(Theme::orange(), 0.16));
    painter.setPen(Theme::amber());
    painter.setFont(Icon::font(kSymbolPx));
    painter.drawText(QRectF(kInsetX, 0, kSymbolPx, height()), Qt::AlignCenter, Icon::text(m_symbol));
    painter.setFont(labelFont());
    const qreal x = kInsetX + kSymbolPx + kSpacing;
    // The label's box runs from just after the symbol to the right edge.
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

} // namespace ostrevane
