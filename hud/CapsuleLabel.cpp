/*
 * Draws a short text on a filled capsule sized to fit it, with an optional small round dot before
 * the text. The size hint adds the text's advance, the insets and the dot's room. Painting lays
 * out the dot and the text in that same order, so the drawing matches the measured size.
 */
#include "hud/CapsuleLabel.h"

#include "ui/Painting.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kInsetX = 7;
constexpr qreal kInsetY = 3;
constexpr qreal kDot = 5;
constexpr qreal kDotSpacing = 5;
} // namespace

CapsuleLabel::CapsuleLabel(const QFont& font, const QColor& textColor, const QColor& fill, const QColor& dot,
                           QWidget* parent)
    : QWidget(parent), m_textColor(textColor), m_fill(fill), m_dot(dot)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    // Widths are compared rather than strings, so a new text of the same advance (one digit for
    // another in a monospaced font) only repaints and does not ask the layout to measure again.
    const bool widthChanged = fontMetrics().horizontalAdvance(text) != fontMetrics().horizontalAdvance(m_text);
    m_text = text;
    if (widthChanged)
        updateGeometry();
    update();
}

// With a dot the text is pushed right by 10 (5 for the dot plus 5 of gap); without one it starts
// at the left inset.
qreal CapsuleLabel::leading() const { return m_dot.isValid() ? kDot + kDotSpacing : 0; }

QSize CapsuleLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // For example, with a dot, a text advance of 40 and a font height of 14, this gives ceil(14 +
    // 10 + 40) = 64 by ceil(6 + 14) = 20.
    return {static_cast<int>(std::ceil(2 * kInsetX + leading() + metrics.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(2 * kInsetY + metrics.height()))};
}

void CapsuleLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::capsule(painter, QRectF(rect()), m_fill);
    qreal x = kInsetX;
    if (m_dot.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dot);
        painter.drawEllipse(QRectF(x, (height() - kDot) / 2, kDot, kDot));
        // The text then starts at x = 7 + 10 = 17 and gets the rest of the width, centred
        // vertically.
        x += kDot + kDotSpacing;
    }
    painter.setFont(font());
    painter.setPen(m_textColor);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace ostrevane
