/*
 * Paints one tab button: the tab's icon, its title, an optional green live dot, and a faint
 * rounded backdrop while it is selected. The padding and size constants are shared by sizeHint and
 * paintEvent, so the hinted width leaves room for each piece that is drawn. Being selected
 * switches the title's weight and its foreground colour. Both setters return early when nothing
 * changes; otherwise they request new geometry and a repaint.
 */
#include "control/TabBarButton.h"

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
constexpr qreal kSymbolPx = 11 * Theme::kSymbolScale;
constexpr qreal kSpacing = 5;
constexpr qreal kDot = 5;
constexpr qreal kPadX = 12;
constexpr qreal kPadY = 6;
} // namespace

TabBarButton::TabBarButton(ControlTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab)
{
    setText(controlTabTitle(tab));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Focus comes only from the Tab key, so a mouse click does not move focus to the tab.
    setFocusPolicy(Qt::TabFocus);
}

QFont TabBarButton::titleFont() const
{
    // Both weights take the same room, so the bar does not shift when the selection moves.
    return Fonts::make(12, m_selected ? Fonts::Semibold : Fonts::Medium);
}

void TabBarButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    updateGeometry();
    update();
}

void TabBarButton::setShowsLiveDot(bool shows)
{
    if (shows == m_liveDot)
        return;
    m_liveDot = shows;
    updateGeometry();
    update();
}

QColor TabBarButton::foregroundColor() const
{
    return m_selected ? DarkPalette::primary(palette()) : DarkPalette::secondary(palette());
}

QSize TabBarButton::sizeHint() const
{
    // The hint always measures the semibold font, so the button's width does not depend on whether
    // it is selected.
    const QFontMetricsF metrics(Fonts::make(12, Fonts::Semibold));
    // For a title advance of 40 px the width is 12 + kSymbolPx + 5 + 40 + 12. With the live dot it
    // grows by another 5 + 5.
    qreal width = kPadX + kSymbolPx + kSpacing + metrics.horizontalAdvance(text()) + kPadX;
    if (m_liveDot)
        width += kSpacing + kDot;
    // The height is the taller of the icon and one line of title text, plus 6 px above and below.
    const qreal height = kPadY + std::max(kSymbolPx, metrics.height()) + kPadY;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

void TabBarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (m_selected)
        Painting::roundedRect(painter, bounds, 7, Theme::withOpacity(DarkPalette::primary(palette()), 0.09));

    const QColor color = foregroundColor();
    qreal x = kPadX;
    const qreal midY = bounds.center().y();
    painter.drawPixmap(QPointF(x, midY - kSymbolPx / 2),
                       Icon::pixmap(controlTabSymbol(m_tab), kSymbolPx, color, devicePixelRatioF()));
    x += kSymbolPx + kSpacing;
    const QFont font = titleFont();
    // The title is measured in the font actually drawn, so the dot follows the title's real end
    // rather than the semibold width used for the hint.
    const qreal titleWidth = QFontMetricsF(font).horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, 0, titleWidth + 2, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_liveDot) {
        // The dot goes one spacing after the title and is centred on the same line as the icon.
        // This matches the kSpacing + kDot that sizeHint reserves.
        x += titleWidth + kSpacing;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::systemGreen(DarkPalette::isDark(palette())));
        painter.drawEllipse(QRectF(x, midY - kDot / 2, kDot, kDot));
    }
}

} // namespace ostrevane
