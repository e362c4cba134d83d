/*
 * Paints one glyph from the icon table, centred in a square box whose side is the pixel size
 * rounded up. Changing the name or the colour only schedules a repaint. Changing the size also
 * asks the layout to measure again.
 */
#include "ui/SymbolLabel.h"

#include "ui/PaintOpacity.h"
#include "ui/Icon.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

SymbolLabel::SymbolLabel(const QString& name, qreal pixelSize, const QColor& color, QWidget* parent)
    : QWidget(parent), m_name(name), m_pixelSize(pixelSize), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The box paints no background, so only the glyph covers what is behind it.
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolLabel::setSymbol(const QString& name)
{
    // Setting the same name again causes no repaint.
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void SymbolLabel::setPixelSize(qreal pixelSize)
{
    m_pixelSize = pixelSize;
    // The size hint follows the pixel size, so the layout has to be told it changed.
    updateGeometry();
    update();
}

QSize SymbolLabel::sizeHint() const
{
    // Rounds up, so a chip symbol of 10 × 1.25 = 12.5 px gets a 13 × 13 box.
    const int side = int(std::ceil(m_pixelSize));
    return {side, side};
}

void SymbolLabel::paintEvent(QPaintEvent*)
{
    const QString glyph = Icon::text(m_name);
    // When the lookup gives no text, nothing is painted at all.
    if (glyph.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(PaintOpacity::of(this));
    painter.setFont(Icon::font(m_pixelSize));
    // An invalid colour falls back to the palette's WindowText.
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, glyph);
}

} // namespace ostrevane
