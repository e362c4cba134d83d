/*
 * Paints a button whose optional symbol and label sit centred together over a faint rounded fill,
 * with colours chosen by looksEnabled(). sizeHint() and paintEvent() measure the content the same
 * way: the label width in labelFont() with mnemonics, plus kIconPx and kSpacing when an icon name
 * is set. The painted content therefore fits the hinted size, and changing one measurement without
 * the other misaligns them. Setters that change the content's width call updateGeometry() so
 * layouts ask for the new size, while setTint() only repaints.
 */
#include "ui/SoftButton.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kPadX = 10;
constexpr qreal kPadY = 5;
constexpr qreal kSpacing = 5;
constexpr qreal kIconPx = 10.5 * Theme::kSymbolScale;

QFont labelFont()
{
    return Fonts::make(11.5, Fonts::Medium);
}

} // namespace

SoftButton::SoftButton(const QString& icon, const QString& label, const QColor& tint, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_tint(tint)
{
    setText(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void SoftButton::setIcon(const QString& icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

void SoftButton::setLabel(const QString& label)
{
    setText(label);
    updateGeometry();
    update();
}

void SoftButton::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

bool SoftButton::looksEnabled() const
{
    // Set only by the button's own setEnabled(false), not by a disabled container.
    return !testAttribute(Qt::WA_ForceDisabled);
}

QColor SoftButton::foregroundColor() const
{
    if (!looksEnabled())
        return DarkPalette::secondary(palette());
    return m_tint.isValid() ? m_tint : DarkPalette::primary(palette());
}

QColor SoftButton::fillColor() const
{
    return Theme::withOpacity(DarkPalette::primary(palette()), looksEnabled() ? 0.07 : 0.035);
}

QSize SoftButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // With TextShowMnemonic, a single "&" is a mnemonic marker of no width and "&&" is one
    // ampersand, matching how paintEvent() draws the label. Example without an icon: a label 40
    // wide and 14 high gives 60 by 24.
    qreal width = metrics.size(Qt::TextShowMnemonic, text()).width();
    qreal height = metrics.height();
    if (!m_icon.isEmpty()) {
        width += kIconPx + kSpacing;
        // The symbol can be taller than the text line, and the button takes the taller of the two.
        height = std::max(height, kIconPx);
    }
    return {int(std::ceil(width + 2 * kPadX)), int(std::ceil(height + 2 * kPadY))};
}

void SoftButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(rect());
    Painting::roundedRect(painter, bounds, 7, fillColor());
    const QColor foreground = foregroundColor();
    const QFont font = labelFont();
    const qreal textWidth = QFontMetricsF(font).size(Qt::TextShowMnemonic, text()).width();
    const qreal contentWidth = textWidth + (m_icon.isEmpty() ? 0 : kIconPx + kSpacing);
    // Content starts half its width left of the centre, so symbol and label stay centred as a
    // group at whatever size the layout gives.
    qreal x = bounds.center().x() - contentWidth / 2;
    painter.setPen(foreground);
    if (!m_icon.isEmpty()) {
        painter.setFont(Icon::font(kIconPx));
        painter.drawText(QRectF(x, bounds.center().y() - kIconPx / 2, kIconPx, kIconPx), Qt::AlignCenter,
                         Icon::text(m_icon));
        x += kIconPx + kSpacing;
    }
    painter.setFont(font);
    // One pixel of slack beyond the measured width, so fractional measuring does not cut off the
    // last glyph at the rect's edge.
    painter.drawText(QRectF(x, bounds.top(), textWidth + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        // The desktop's keyboard focus ring: without it a tabbing user cannot see where they are.
        Painting::roundedRect(painter, bounds, 7, Qt::transparent, palette().color(QPalette::Highlight));
    }
}

} // namespace ostrevane
