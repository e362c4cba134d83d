/*
 * A single-line label that paints its own text, cut to its current width, in a colour from its
 * Tone or from the palette. A text change updates both the size hint and the painting.
 */
#include "ui/ElidedLabel.h"

#include <QPainter>

namespace ostrevane {

ElidedLabel::ElidedLabel(const QFont& font, const Tone& tone, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), m_tone(tone), m_mode(mode)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    // Unchanged text skips the relayout and the repaint.
    if (text == m_text)
        return;
    m_text = text;
    // The size hint follows the text, so the layout must ask for it again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const Tone& tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

QColor ElidedLabel::color() const
{
    return m_tone.isNone() ? palette().color(QPalette::WindowText) : m_tone.resolve(palette());
}

QString ElidedLabel::shownText() const
{
    // Recomputed on each call from the widget's width; a text wider than that loses characters on
    // the side the mode sets.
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
    painter.setPen(color());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace ostrevane
