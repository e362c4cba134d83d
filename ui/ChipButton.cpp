#include "ui/ChipButton.h"

#include "ui/PaintOpacity.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

constexpr qreal kPadX = 9;
constexpr qreal kPadY = 4;
constexpr qreal kSpacing = 4;
constexpr qreal kRadius = 6;
constexpr qreal kIconPx = 9 * Theme::kSymbolScale;

QFont labelFont(bool prominent)
{
    return Fonts::make(11, prominent ? Fonts::Semibold : Fonts::Medium);
}

} // namespace

ChipButton::ChipButton(const QString& icon, const QString& label, const QColor& tint, bool prominent, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_label(label), m_tint(tint), m_prominent(prominent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(label);
    setText(label);
}

void ChipButton::setIcon(const QString& icon)
{
    m_icon = icon;
    updateGeometry();
    update();
}

void ChipButton::setLabel(const QString& label)
{
    m_label = label;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void ChipButton::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void ChipButton::setProminent(bool prominent)
{
    m_prominent = prominent;
    updateGeometry();
    update();
}

QSize ChipButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont(m_prominent));
    qreal width = metrics.size(Qt::TextShowMnemonic, m_label).width();
    qreal height = metrics.height();
    if (!m_icon.isEmpty()) {
        width += kIconPx + kSpacing;
        height = std::max(height, kIconPx);
    }
    return {int(std::ceil(width + 2 * kPadX)), int(std::ceil(height + 2 * kPadY))};
}

void ChipButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(PaintOpacity::of(this) * (isEnabled() ? 1.0 : 0.45));
    const QRectF bounds = QRectF(rect());
    const QColor fill = m_prominent ? Theme::withOpacity(m_tint, 0.14) : QColor::fromRgbF(1, 1, 1, 0.06f);
    const QColor border = m_prominent ? Theme::withOpacity(m_tint, 0.3) : QColor::fromRgbF(1, 1, 1, 0.07f);
    Painting::roundedRect(painter, bounds, kRadius, fill, border);

    const QFont font = labelFont(m_prominent);
    const QFontMetricsF metrics(font);
    qreal contentWidth = metrics.size(Qt::TextShowMnemonic, m_label).width();
    if (!m_icon.isEmpty())
        contentWidth += kIconPx + kSpacing;
    qreal x = bounds.center().x() - contentWidth / 2;
    painter.setPen(m_tint);
    if (!m_icon.isEmpty()) {
        painter.setFont(Icon::font(kIconPx));
        painter.drawText(QRectF(x, bounds.center().y() - kIconPx / 2, kIconPx, kIconPx), Qt::AlignCenter,
                         Icon::text(m_icon));
        x += kIconPx + kSpacing;
    }
    painter.setFont(font);
    painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, m_label);
}

} // namespace ostrevane
