/*
 * Draws a key combination as centred text on a rounded cap, sized to fit the text. Metrics and
 * colours come from a look chosen by style, and its tones are resolved against the palette at
 * paint time, so a palette change restyles the cap on its next repaint.
 */
#include "ui/KeyCap.h"

#include "ui/Fonts.h"
#include "ui/Painting.h"
#include "ui/Theme.h"
#include "ui/Tone.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

struct CapLook {
    qreal fontPx;
    qreal padX;
    qreal padY;
    qreal radius;
    Tone fill;
    Tone border;
    Tone text;
};

// HUD caps use white tints and no border. Window caps use primary and secondary tones, so they
// follow the palette.
CapLook lookOf(KeyCap::Style style)
{
    if (style == KeyCap::Style::HUD)
        return {9.5, 4, 1.5, 3.5, Theme::white(0.08), {}, Theme::white(0.6)};
    return {10.5, 6, 2, 4.5, Tone::primary(0.07), Tone::primary(0.10), Tone::secondary()};
}

QFont capFont(const CapLook& look)
{
    return Fonts::make(look.fontPx, Fonts::Medium, FontDesign::Monospaced);
}

} // namespace

KeyCap::KeyCap(const QString& keys, Style style, QWidget* parent) : QWidget(parent), m_keys(keys), m_style(style)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The keys double as the accessible name, which setKeys keeps in step.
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
    const CapLook look = lookOf(m_style);
    const QFontMetricsF metrics(capFont(look));
    // For keys 60 px wide in the window look: 60 + 2·6 = 72 px wide, and the line height plus 4 px
    // tall.
    return {int(std::ceil(metrics.horizontalAdvance(m_keys) + 2 * look.padX)),
            int(std::ceil(metrics.height() + 2 * look.padY))};
}

void KeyCap::paintEvent(QPaintEvent*)
{
    const CapLook look = lookOf(m_style);
    QPainter painter(this);
    Painting::roundedRect(painter, QRectF(rect()), look.radius, look.fill.resolve(palette()),
                          look.border.resolve(palette()));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(capFont(look));
    painter.setPen(look.text.resolve(palette()));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, m_keys);
}

} // namespace ostrevane
