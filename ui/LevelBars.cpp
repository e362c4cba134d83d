/*
 * Paints a fixed meter of four bars. A bar is lit in the chosen colour when its index is below the
 * bar count and the meter is not dimmed; otherwise it is drawn in faint white.
 */
#include "ui/LevelBars.h"

#include "ui/Painting.h"

#include <QPainter>

namespace ostrevane {
namespace {

constexpr int kBarCount = 4;
constexpr qreal kBarWidth = 2.5;
constexpr qreal kSpacing = 1.5;
constexpr qreal kFrameHeight = 11;

} // namespace

LevelBars::LevelBars(int bars, const QColor& color, bool dimmed, QWidget* parent)
    : QWidget(parent), m_bars(bars), m_color(color), m_dimmed(dimmed)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LevelBars::setBars(int bars)
{
    if (bars == m_bars)
        return;
    m_bars = bars;
    update();
}

void LevelBars::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void LevelBars::setDimmed(bool dimmed)
{
    m_dimmed = dimmed;
    update();
}

QRectF LevelBars::barRect(int index)
{
    // The heights are 4, 6.2, 8.4 and 10.6 at x = 0, 4, 8 and 12, and each bar ends at the bottom
    // of the 11-pixel frame.
    const qreal height = 4 + 2.2 * index;
    return {index * (kBarWidth + kSpacing), kFrameHeight - height, kBarWidth, height};
}

QSize LevelBars::sizeHint() const
{
    // The last bar ends at 12 + 2.5 = 14.5.
    return {15, int(kFrameHeight)}; // 14.5 wide, rounded up to whole pixels
}

void LevelBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor unlit = QColor::fromRgbF(1, 1, 1, 0.16f);
    const QColor lit = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    // A count above four lights every bar; zero or a negative count lights none.
    for (int i = 0; i < kBarCount; ++i)
        Painting::roundedRect(painter, barRect(i), 0.75, isLit(i) ? lit : unlit);
}

} // namespace ostrevane
