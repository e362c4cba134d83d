/*
 * Draws a speaker's word on a tinted capsule, with the style choosing font size, padding, fill
 * opacity and alignment through lookOf(). Both sizeHint() and paintEvent() read lookOf(), so the
 * size and the drawing agree. The word and the tint depend on both speaker and style, and the
 * whole pill is painted at PaintOpacity::of(this). setSpeaker() renews the accessible name and the
 * geometry, since the word's width changes, and ignores an unchanged speaker.
 */
#include "ui/SpeakerPill.h"

#include "ui/Fonts.h"
#include "ui/PaintOpacity.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ostrevane {
namespace {

struct PillLook {
    qreal fontPx;
    qreal padX;
    qreal padY;
    qreal fillOpacity;
    // The window's pill centres its word; the HUD's badge starts it at the padding, as a label would.
    bool centred;
};

PillLook lookOf(SpeakerPill::Style style)
{
    // HUD: 9 px font, padding 5 by 2, fill at 18 %; any other style: 9.5 px, 6 by 3, 15 %.
    if (style == SpeakerPill::Style::HUD)
        return {9, 5, 2, 0.18, false};
    return {9.5, 6, 3, 0.15, true};
}

QFont pillFont(const PillLook& look)
{
    return Fonts::make(look.fontPx, Fonts::Bold, FontDesign::Monospaced);
}

} // namespace

SpeakerPill::SpeakerPill(Speaker speaker, Style style, QWidget* parent)
    : QWidget(parent), m_speaker(speaker), m_style(style)
{
    setObjectName(QStringLiteral("speakerPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label());
}

void SpeakerPill::setSpeaker(Speaker speaker)
{
    if (speaker == m_speaker)
        return;
    m_speaker = speaker;
    setAccessibleName(label());
    updateGeometry();
    update();
}

QString SpeakerPill::label() const
{
    if (m_speaker == Speaker::Them)
        return QStringLiteral("THEM");
    return m_style == Style::HUD ? QStringLiteral("ME") : QStringLiteral("YOU");
}

QColor SpeakerPill::color() const
{
    if (m_style == Style::HUD)
        return m_speaker == Speaker::Me ? Theme::sky() : Theme::orange();
    return m_speaker == Speaker::Me ? Theme::systemBlue() : Theme::systemOrange();
}

QSize SpeakerPill::sizeHint() const
{
    const PillLook look = lookOf(m_style);
    const QFontMetricsF metrics(pillFont(look));
    // Example in the HUD style: "ME" with an advance of 14.2 gives a width of ceil(14.2 + 10) =
    // 25.
    return {int(std::ceil(metrics.horizontalAdvance(label()) + 2 * look.padX)),
            int(std::ceil(metrics.height()) + 2 * look.padY)};
}

void SpeakerPill::paintEvent(QPaintEvent*)
{
    const PillLook look = lookOf(m_style);
    const QColor tint = color();
    QPainter painter(this);
    painter.setOpacity(PaintOpacity::of(this));
    const QRectF bounds(rect());
    Painting::capsule(painter, bounds, Theme::withOpacity(tint, look.fillOpacity));
    painter.setFont(pillFont(look));
    painter.setPen(tint);
    if (look.centred)
        painter.drawText(bounds, Qt::AlignCenter, label());
    else
        painter.drawText(bounds.adjusted(look.padX, look.padY, -look.padX, -look.padY),
                         Qt::AlignLeft | Qt::AlignVCenter, label());
}

} // namespace ostrevane
