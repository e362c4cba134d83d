/*
 * Builds and recolours plain-text HUD labels through their palette. The colour read back is the
 * WindowText role, which setHUDLabelColor compares before writing.
 */
#include "hud/HUDText.h"

#include <QLabel>
#include <QPalette>

namespace ostrevane {

QLabel* makeHUDLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text, so markup characters in the text are shown as typed rather than read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setHUDLabelColor(label, color);
    return label;
}

void setHUDLabelColor(QLabel* label, const QColor& color)
{
    // An unchanged colour skips setPalette and the palette change it would cause.
    if (hudLabelColor(label) == color)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QColor hudLabelColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

QColor white(qreal opacity)
{
    QColor color(Qt::white);
    // The opacity is a fraction, with 1 fully opaque.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace ostrevane
