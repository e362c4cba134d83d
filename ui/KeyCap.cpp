#include "ui/KeyCap.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kPadX = 6;
constexpr qreal kPadY = 2;

QFont capFont()
{
    return Fonts::make(10.5, Fonts::Medium, FontDesign::Monospaced);
}

} // namespace

KeyCap::KeyCap(const QString& keys, QWidget* parent) : QWidget(parent), m_keys(keys)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(keys);
}

void KeyCap::setKeys(const QString& keys)
{
    m_keys = keys;
    setAccessibleName(keys);
    updateGeometry();
    update();
}

QSize KeyCap::sizeHint() const
{
    const QFontMetricsF metrics(capFont());
    return {int(std::ceil(metrics.horizontalAdvance(m_keys) + 2 * kPadX)), int(std::ceil(metrics.height() + 2 * kPadY))};
}

void KeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor primary = DarkPalette::primary(palette());
    Painting::roundedRect(painter, QRectF(rect()), 4.5, Theme::withOpacity(primary, 0.07),
                          Theme::withOpacity(primary, 0.10));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(capFont());
    painter.setPen(DarkPalette::secondary(palette()));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, m_keys);
}

} // namespace ostrevane
