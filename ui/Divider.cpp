/*
 * Paints a one-pixel, full-width line in a Tone, resolved against the widget's current palette on
 * each paint.
 */
#include "ui/Divider.h"

#include <QPainter>

namespace ostrevane {

Divider::Divider(const Tone& tone, QWidget* parent) : QWidget(parent), m_tone(tone)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), color());
}

} // namespace ostrevane
