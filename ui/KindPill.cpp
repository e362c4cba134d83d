/*
 * A fixed-size capsule that shows a kind's symbol and label in the kind's colour over a faint fill
 * of the same colour; the pinned flag only swaps the symbol. Sizing and painting both read
 * symbolName, text and color, so they agree on what is shown.
 */
#include "ui/KindPill.h"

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

constexpr qreal kPadX = 7;
constexpr qreal kPadY = 3;
constexpr qreal kSpacing = 4;
// This value is both the glyph's pixel size and its square slot in the pill.
constexpr qreal kIconPx = 8.5 * Theme::kSymbolScale;

QFont textFont()
{
    QFont font = Fonts::make(9.5, Fonts::Bold, FontDesign::Rounded);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

} // namespace

KindPill::KindPill(CueKind kind, bool pinned, QWidget* parent) : QWidget(parent), m_kind(kind), m_pinned(pinned)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KindPill::setKind(CueKind kind)
{
    m_kind = kind;
    updateGeometry();
    update();
}

void KindPill::setPinned(bool pinned)
{
    // No geometry update: pinning swaps only the glyph, which keeps the same slot, so the size is
    // unchanged.
    m_pinned = pinned;
    update();
}

QString KindPill::symbolName() const
{
    if (m_pinned)
        return QStringLiteral("pin.fill");
    switch (m_kind) {
    case CueKind::Question: return QStringLiteral("questionmark.bubble.fill");
    case CueKind::Move: return QStringLiteral("quote.bubble.fill");
    case CueKind::Answer: return QStringLiteral("sparkles");
    }
    // Reached only for a value outside the three kinds; the empty name draws no glyph.
    return {};
}

QString KindPill::text() const
{
    switch (m_kind) {
    case CueKind::Question: return QStringLiteral("ASK");
    case CueKind::Move: return QStringLiteral("SAY");
    case CueKind::Answer: return QStringLiteral("ANSWER");
    }
    return {};
}

QColor KindPill::color() const
{
    return Theme::kindColor(m_kind);
}

QSize KindPill::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    // With 7 px of padding on each side, a pill is 14 px wider than the icon, the gap and the
    // label together.
    const qreal width = kIconPx + kSpacing + metrics.horizontalAdvance(text());
    const qreal height = std::max(kIconPx, metrics.height());
    return {int(std::ceil(width + 2 * kPadX)), int(std::ceil(height + 2 * kPadY))};
}

void KindPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The whole pill is painted at the opacity PaintOpacity gives for this widget.
    painter.setOpacity(PaintOpacity::of(this));
    const QRectF bounds(rect());
    Painting::capsule(painter, bounds, Theme::withOpacity(color(), 0.14));
    painter.setPen(color());
    painter.setFont(Icon::font(kIconPx));
    const qreal x = bounds.left() + kPadX;
    // The icon slot sits at the left padding, centred vertically on the pill.
    painter.drawText(QRectF(x, bounds.center().y() - kIconPx / 2, kIconPx, kIconPx), Qt::AlignCenter,
                     Icon::text(symbolName()));
    painter.setFont(textFont());
    const qreal textX = x + kIconPx + kSpacing;
    // The label box runs from after the icon gap to the right edge, centred vertically.
    painter.drawText(QRectF(textX, bounds.top(), bounds.right() - textX, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace ostrevane
