/*
 * Draws the brand mark either as a widget with a fixed square side or, through the static paint,
 * into any painter and rect. paintEvent passes paint a square of the widget's own size, so the
 * widget and the icons drawn elsewhere go through one drawing path.
 */
#include "ui/BrandMark.h"

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

BrandMark::BrandMark(qreal size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BrandMark::sizeHint() const
{
    // Rounds up, so a fractional size such as 24.5 still gets a 25-pixel widget that holds the
    // whole mark.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void BrandMark::paint(QPainter& painter, const QRectF& rect)
{
    // save and restore leave the caller's pen, brush, font and hints as they were, since paint
    // also draws on painters it does not own.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A non-square rect gets the largest centred square, e.g. 40×24 draws a 24-pixel mark 8 pixels
    // in from the left.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::brandGradient(square));
    painter.drawRoundedRect(square, 0.28 * side, 0.28 * side);
    painter.setFont(Fonts::make(0.58 * side, Fonts::Heavy, FontDesign::Rounded));
    painter.setPen(Theme::ink());
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("O"));
    painter.restore();
}

void BrandMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, m_size, m_size));
}

} // namespace ostrevane
