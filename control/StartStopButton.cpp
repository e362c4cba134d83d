/*
 * Draws a capsule start/stop button whose whole look comes from the values stored by setLook. When
 * idle it fills with the brand gradient under a green glow; when running it shows a translucent
 * red fill and outline, with red text and no glow. sizeHint and paintEvent lay out symbol, title
 * and elapsed text with the same constants, and clicks count only inside the capsule.
 */
#include "control/StartStopButton.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ostrevane {

namespace {
// Padding and spacing are shared by sizeHint and paintEvent, so the measured width matches what is
// drawn.
constexpr qreal kPadX = 18;
constexpr qreal kPadY = 10;
constexpr qreal kSpacing = 7;
constexpr qreal kSymbolPx = 11 * Theme::kSymbolScale;

QFont titleFont() { return Fonts::make(13.5, Fonts::Semibold); }
QFont elapsedFont() { return Fonts::make(12.5, Fonts::Medium, FontDesign::Monospaced); }
} // namespace

StartStopButton::StartStopButton(QWidget* parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_glow = new QGraphicsDropShadowEffect(this);
    // The design's shadow radius is a blur of about twice that in Qt's terms.
    m_glow->setBlurRadius(20);
    m_glow->setOffset(0, 3);
    setGraphicsEffect(m_glow);
    applyGlow();
}

void StartStopButton::setLook(bool running, const QString& symbol, const QString& title, const QString& elapsed)
{
    // Relayout only when the width can change. Elapsed text is monospaced, so "0:09" becoming
    // "0:10" keeps its width and needs only a repaint.
    const bool resized = title != m_title || elapsed.size() != m_elapsed.size() || elapsed.isEmpty() != m_elapsed.isEmpty();
    m_running = running;
    m_symbol = symbol;
    m_title = title;
    m_elapsed = elapsed;
    if (resized)
        updateGeometry();
    applyGlow();
    update();
}

QColor StartStopButton::labelColor() const
{
    return m_running ? Theme::systemRed(DarkPalette::isDark(palette())) : Theme::ink();
}

QColor StartStopButton::fillColor() const
{
    return m_running ? Theme::withOpacity(Theme::systemRed(DarkPalette::isDark(palette())), 0.12) : QColor();
}

QColor StartStopButton::outlineColor() const
{
    return m_running ? Theme::withOpacity(Theme::systemRed(DarkPalette::isDark(palette())), 0.4) : QColor();
}

QColor StartStopButton::glowColor() const
{
    // A transparent glow makes applyGlow switch the drop-shadow effect off entirely.
    if (m_running || !isEnabled())
        return Qt::transparent;
    return Theme::withOpacity(Theme::green(), 0.28);
}

void StartStopButton::applyGlow()
{
    const QColor glow = glowColor();
    m_glow->setColor(glow);
    m_glow->setEnabled(glow.alpha() > 0);
}

void StartStopButton::changeEvent(QEvent* event)
{
    // Enabling or disabling the button changes whether it glows, so the glow is recomputed.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        applyGlow();
    QAbstractButton::changeEvent(event);
}

QSize StartStopButton::sizeHint() const
{
    // The sum is padding, symbol, spacing, title and padding, then spacing plus elapsed text when
    // there is any. Without elapsed text that is 43 plus the symbol size plus the title's advance,
    // rounded up.
    qreal width = kPadX + kSymbolPx + kSpacing + QFontMetricsF(titleFont()).horizontalAdvance(m_title) + kPadX;
    if (!m_elapsed.isEmpty())
        width += kSpacing + QFontMetricsF(elapsedFont()).horizontalAdvance(m_elapsed);
    const qreal height = kPadY + std::max(kSymbolPx, QFontMetricsF(titleFont()).height()) + kPadY;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

bool StartStopButton::hitButton(const QPoint& pos) const
{
    QPainterPath capsule;
    const QRectF bounds(rect());
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The half-pixel shift tests the pixel's centre, so corner pixels count as hits only when
    // their centre lies inside the rounded ends.
    return capsule.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void StartStopButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled buttons draw everything at 0.45 opacity.
    if (!isEnabled())
        painter.setOpacity(0.45);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays crisp and
    // unclipped.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_running) {
        QPen pen(outlineColor(), 1);
        painter.setPen(pen);
        painter.setBrush(fillColor());
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brandGradient(bounds));
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    }

    const QColor color = labelColor();
    qreal x = kPadX;
    const qreal midY = bounds.center().y();
    painter.drawPixmap(QPointF(x, midY - kSymbolPx / 2),
                       Icon::pixmap(m_symbol, kSymbolPx, color, devicePixelRatioF()));
    x += kSymbolPx + kSpacing;

    painter.setPen(color);
    painter.setFont(titleFont());
    const qreal titleWidth = QFontMetricsF(titleFont()).horizontalAdvance(m_title);
    // The extra pixel of width keeps fractional advances from clipping the title's last glyph.
    painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    x += titleWidth + kSpacing;

    if (!m_elapsed.isEmpty()) {
        // Multiplies the current opacity, so a disabled button draws its elapsed text at 0.45 ×
        // 0.8 = 0.36.
        painter.setOpacity(painter.opacity() * 0.8);
        painter.setFont(elapsedFont());
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_elapsed);
    }
}

} // namespace ostrevane
