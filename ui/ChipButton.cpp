/*
 * Sizes and paints a chip button from per-style metrics and colours. metricsOf and labelFont give
 * the padding, gap, symbol size, radius and font for a style, and sizeHint and paintEvent both use
 * them, so the measured content matches the drawn content. The colour helpers derive foreground,
 * fill and border from the style, the tint, the prominent flag and the button's own enabled
 * attribute. Setters that can change the content's width call updateGeometry as well as update;
 * setTint only repaints.
 */
#include "ui/ChipButton.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/PaintOpacity.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

// Per-style geometry in pixels: horizontal and vertical padding, gap between symbol and label,
// symbol size and corner radius.
struct ChipMetrics {
    qreal padX;
    qreal padY;
    qreal spacing;
    qreal iconPx;
    qreal radius;
};

ChipMetrics metricsOf(ChipButton::Style style)
{
    if (style == ChipButton::Style::HUD)
        return {9, 4, 4, 9 * Theme::kSymbolScale, 6};
    return {10, 5, 5, 10.5 * Theme::kSymbolScale, 7};
}

QFont labelFont(ChipButton::Style style, bool prominent)
{
    if (style == ChipButton::Style::HUD)
        return Fonts::make(11, prominent ? Fonts::Semibold : Fonts::Medium);
    return Fonts::make(11.5, Fonts::Medium);
}

} // namespace

ChipButton::ChipButton(const QString& icon, const QString& label, const QColor& tint, Style style, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_tint(tint), m_style(style)
{
    setText(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (style == Style::HUD) {
        // The cards under the chips show a hand to say they pin on a click; the chips do something else.
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
    } else {
        setFocusPolicy(Qt::TabFocus);
    }
}

void ChipButton::setIcon(const QString& icon)
{
    m_icon = icon;
    // The icon adds or removes iconPx + spacing from the width, so the layout has to ask for a new
    // size hint.
    updateGeometry();
    update();
}

void ChipButton::setLabel(const QString& label)
{
    setText(label);
    updateGeometry();
    update();
}

void ChipButton::setTint(const QColor& tint)
{
    // A tint changes colours only, never the size, so no updateGeometry is needed.
    m_tint = tint;
    update();
}

void ChipButton::setProminent(bool prominent)
{
    m_prominent = prominent;
    // Prominent switches the HUD label to semibold, which can widen the text.
    updateGeometry();
    update();
}

bool ChipButton::looksEnabled() const
{
    // Set only by the button's own setEnabled(false), not by a disabled container.
    return !testAttribute(Qt::WA_ForceDisabled);
}

QColor ChipButton::foregroundColor() const
{
    // The HUD chip keeps its colours when disabled and is drawn fainter as a whole instead.
    if (m_style == Style::Window && !looksEnabled())
        return DarkPalette::secondary(palette());
    // A default-constructed QColor is invalid and stands for no tint here.
    return m_tint.isValid() ? m_tint : DarkPalette::primary(palette());
}

QColor ChipButton::fillColor() const
{
    if (m_style == Style::HUD)
        return m_prominent ? Theme::withOpacity(foregroundColor(), 0.14) : QColor::fromRgbF(1, 1, 1, 0.06f);
    // The window style's fill ignores the tint: the palette's primary colour at 7 %, or 3.5 % when
    // disabled.
    return Theme::withOpacity(DarkPalette::primary(palette()), looksEnabled() ? 0.07 : 0.035);
}

QColor ChipButton::borderColor() const
{
    if (m_style == Style::HUD)
        return m_prominent ? Theme::withOpacity(foregroundColor(), 0.3) : QColor::fromRgbF(1, 1, 1, 0.07f);
    // An invalid colour here means no border is drawn for the window style.
    return {};
}

QSize ChipButton::sizeHint() const
{
    const ChipMetrics chip = metricsOf(m_style);
    const QFontMetricsF metrics(labelFont(m_style, m_prominent));
    // TextShowMnemonic measures the label as drawn, with "&&" counted as one "&" and a single "&"
    // hidden.
    qreal width = metrics.size(Qt::TextShowMnemonic, text()).width();
    qreal height = metrics.height();
    if (!m_icon.isEmpty()) {
        width += chip.iconPx + chip.spacing;
        height = std::max(height, chip.iconPx);
    }
    // E.g. window style, no icon, text 40×14: the hint is 40 + 2·10 by 14 + 2·5, i.e. 60×24.
    return {int(std::ceil(width + 2 * chip.padX)), int(std::ceil(height + 2 * chip.padY))};
}

void ChipButton::paintEvent(QPaintEvent*)
{
    const ChipMetrics chip = metricsOf(m_style);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The HUD chip is dimmed to 45 % as a whole when disabled, multiplied into the opacity
    // PaintOpacity gives for this widget.
    const qreal dim = m_style == Style::HUD && !looksEnabled() ? 0.45 : 1.0;
    painter.setOpacity(PaintOpacity::of(this) * dim);
    const QRectF bounds(rect());
    Painting::roundedRect(painter, bounds, chip.radius, fillColor(), borderColor());

    const QFont font = labelFont(m_style, m_prominent);
    const qreal textWidth = QFontMetricsF(font).size(Qt::TextShowMnemonic, text()).width();
    const qreal contentWidth = textWidth + (m_icon.isEmpty() ? 0 : chip.iconPx + chip.spacing);
    // Symbol and label are centred as one run, e.g. a 40-wide run in 60-wide bounds starts at x =
    // 10.
    qreal x = bounds.center().x() - contentWidth / 2;
    painter.setPen(foregroundColor());
    if (!m_icon.isEmpty()) {
        painter.setFont(Icon::font(chip.iconPx));
        painter.drawText(QRectF(x, bounds.center().y() - chip.iconPx / 2, chip.iconPx, chip.iconPx), Qt::AlignCenter,
                         Icon::text(m_icon));
        x += chip.iconPx + chip.spacing;
    }
    painter.setFont(font);
    // One pixel of slack so rounding in the measured width does not push the last glyph out of the
    // rect.
    painter.drawText(QRectF(x, bounds.top(), textWidth + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        // The desktop's keyboard focus ring: without it a tabbing user cannot see where they are.
        Painting::roundedRect(painter, bounds, chip.radius, Qt::transparent, palette().color(QPalette::Highlight));
    }
}

} // namespace ostrevane
