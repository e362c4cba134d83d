/*
 * A painted caption that keeps its text in upper case. It sizes itself to the text plus an
 * optional dot and gap, and paints the dot, centred vertically, before the text in the palette's
 * secondary colour.
 */
#include "ui/SectionLabel.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kDot = 6;
constexpr qreal kSpacing = 6;

QFont captionFont()
{
    QFont font = Fonts::make(10.5, Fonts::Bold, FontDesign::Rounded);
    // The tracking goes into the font, so sizeHint's measurement includes it too, since both use
    // this font.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

} // namespace

SectionLabel::SectionLabel(const QString& text, const QColor& dot, QWidget* parent)
    : QWidget(parent), m_text(text.toUpper()), m_dot(dot)
{
    // Fixed vertically: the caption keeps its hint's height in any layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

void SectionLabel::setText(const QString& text)
{
    m_text = text.toUpper();
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

void SectionLabel::setDot(const QColor& dot)
{
    m_dot = dot;
    // Showing or removing the dot changes the hint's width by 12, so the layout is asked to
    // measure again.
    updateGeometry();
    update();
}

QSize SectionLabel::sizeHint() const
{
    const QFontMetricsF metrics(captionFont());
    qreal width = metrics.horizontalAdvance(m_text);
    if (m_dot.isValid())
        width += kDot + kSpacing;
    return {int(std::ceil(width)), int(std::ceil(std::max(metrics.height(), kDot)))};
}

void SectionLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    qreal x = 0;
    if (m_dot.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dot);
        painter.drawEllipse(QRectF(0, height() / 2.0 - kDot / 2, kDot, kDot));
        // The text starts 12 in, past the dot and its gap.
        x = kDot + kSpacing;
    }
    painter.setFont(captionFont());
    painter.setPen(DarkPalette::secondary(palette()));
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

} // namespace ostrevane
