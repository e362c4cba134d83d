/*
 * Draws a fixed-size badge: a capsule tinted with the state colour, holding a dot and a bold
 * monospaced label in that same colour. setState stores the text and colour, and paintEvent lays
 * the dot and text out with the same padding constants that sizeHint adds up, so what is painted
 * fills the size that was asked for.
 */
#include "control/StateBadge.h"

#include "ui/Fonts.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kDot = 6;
constexpr qreal kSpacing = 5;
constexpr qreal kPadX = 7;
constexpr qreal kPadY = 3;
} // namespace

StateBadge::StateBadge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont StateBadge::badgeFont() const
{
    QFont font = Fonts::make(9, Fonts::Bold, FontDesign::Monospaced);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

void StateBadge::setState(const QString& text, const QColor& color)
{
    if (text == m_text && color == m_color)
        return;
    // Only the text's advance feeds sizeHint, so only a text change asks the layout for new
    // geometry; a colour change alone just repaints.
    const bool resized = text != m_text;
    m_text = text;
    m_color = color;
    if (resized)
        updateGeometry();
    update();
}

QSize StateBadge::sizeHint() const
{
    const QFontMetricsF metrics(badgeFont());
    // The widths add up left to right. For a text advance of 30 px: 7 + 6 + 5 + 30 + 7 = 55 px,
    // rounded up.
    const qreal width = kPadX + kDot + kSpacing + metrics.horizontalAdvance(m_text) + kPadX;
    // The height is the taller of the dot and one line of text, plus 3 px above and 3 px below.
    const qreal height = kPadY + std::max(kDot, metrics.height()) + kPadY;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void StateBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    Painting::capsule(painter, bounds, Theme::withOpacity(m_color, 0.12));
    // The dot's left edge sits at the left padding and is centred vertically. The text box then
    // starts one spacing after the dot and spans the rest of the width.
    const QRectF dot(kPadX, bounds.center().y() - kDot / 2, kDot, kDot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(dot);
    painter.setFont(badgeFont());
    painter.setPen(m_color);
    painter.drawText(QRectF(dot.right() + kSpacing, 0, bounds.width() - dot.right() - kSpacing, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace ostrevane
