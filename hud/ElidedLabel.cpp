/*
 * Paints one line of text in its own colour, cut to the width it is given using the stored elide
 * mode. sizeHint asks for the full text width, while minimumSizeHint allows zero width, so a
 * layout may squeeze the label and paint elides at draw time.
 */
#include "hud/ElidedLabel.h"

#include "ui/PaintOpacity.h"
#include <QPainter>

namespace ostrevane {

ElidedLabel::ElidedLabel(const QFont& font, const QColor& color, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), m_color(color), m_mode(mode)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A new text changes sizeHint, so the layout is told; a new colour only repaints.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QString ElidedLabel::shownText() const
{
    // Eliding here, from the current width, means a resize needs no stored state to re-cut the
    // text.
    return fontMetrics().elidedText(m_text, m_mode, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_text) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(PaintOpacity::of(this));
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace ostrevane
