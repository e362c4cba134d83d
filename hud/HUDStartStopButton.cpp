/*
 * Draws the session's start/stop toggle as a capsule with a symbol and a word centred in it.
 * Stopped, it shows a solid tinted capsule with an ink label. Running, it shows a faint tinted
 * capsule with a tinted label. setRunning() switches the word, symbol and tint together, and
 * sizeHint() fits the wider word, so the button keeps one size in either state.
 */
#include "hud/HUDStartStopButton.h"

#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace ostrevane {

namespace {
constexpr qreal kSymbolPx = 8.5 * Theme::kSymbolScale;
constexpr qreal kSpacing = 4;
constexpr qreal kInsetX = 10;
constexpr qreal kInsetY = 5;

QFont wordFont() { return Fonts::make(11, Fonts::Semibold); }
} // namespace

HUDStartStopButton::HUDStartStopButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HUDStartStopButton::setRunning(bool running)
{
    // Repeating the current state returns early, so no relayout or repaint is queued.
    if (running == m_running)
        return;
    m_running = running;
    // Has the layout ask sizeHint() again after the state changes.
    updateGeometry();
    update();
}

QString HUDStartStopButton::word() const { return m_running ? QStringLiteral("Stop") : QStringLiteral("Start"); }
QString HUDStartStopButton::symbol() const { return m_running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"); }
QColor HUDStartStopButton::tint() const { return m_running ? Theme::red() : Theme::green(); }

QSize HUDStartStopButton::sizeHint() const
{
    const QFontMetricsF metrics(wordFont());
    const qreal contentHeight = std::max(metrics.height(), kSymbolPx);
    // Wide enough for either word, so the header does not shift when a session starts.
    const qreal wordWidth = std::max(metrics.horizontalAdvance(QStringLiteral("Start")),
                                     metrics.horizontalAdvance(QStringLiteral("Stop")));
    return {static_cast<int>(std::ceil(2 * kInsetX + kSymbolPx + kSpacing + wordWidth)),
            static_cast<int>(std::ceil(2 * kInsetY + contentHeight))};
}

void HUDStartStopButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = this->tint();
    // The quarter-pixel inset keeps the capsule's antialiased outline inside the widget's
    // rectangle.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // Disabled, the whole button fades, capsule and label alike: a full-strength green capsule would
    // still read as a button to press.
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    // Running, the capsule is filled at 16% of the red tint with a 35% outline. Stopped, it is the
    // full green tint.
    if (m_running)
        Painting::capsule(painter, bounds, Theme::withOpacity(tint, 0.16), Theme::withOpacity(tint, 0.35));
    else
        Painting::capsule(painter, bounds, tint);

    const QColor foreground = m_running ? tint : Theme::ink();
    const QFont font = wordFont();
    const qreal wordWidth = QFontMetricsF(font).horizontalAdvance(word());
    const qreal contentWidth = kSymbolPx + kSpacing + wordWidth;
    // Centres the symbol and the current word together. Because the width fits the wider word, the
    // shorter word leaves equal slack on both sides.
    qreal x = (width() - contentWidth) / 2;
    painter.setPen(foreground);
    painter.setFont(Icon::font(kSymbolPx));
    painter.drawText(QRectF(x, 0, kSymbolPx, height()), Qt::AlignCenter, Icon::text(symbol()));
    // The word starts right after the glyph's box and the 4 px gap, as sizeHint() measured it.
    x += kSymbolPx + kSpacing;
    painter.setFont(font);
    painter.drawText(QRectF(x, 0, wordWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, word());
}

} // namespace ostrevane
