/*
 * Gives the application's fixed colours as static functions. Three helpers go with them: one that
 * scales a colour's alpha by an opacity factor, one that turns a colour into a style-sheet rgba()
 * string, and one that builds a diagonal brand gradient. Cue kinds map to accent colours, and each
 * system colour has a dark-window and a light-window variant.
 */
#include "ui/Theme.h"

namespace ostrevane {

QColor Theme::withOpacity(QColor color, qreal opacity)
{
    // Multiplies rather than replaces. Green at full alpha with 0.12 becomes 0.12, but a colour
    // already at alpha 0.5 with 0.12 becomes 0.06.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor Theme::white(qreal opacity)
{
    return withOpacity(Qt::white, opacity);
}

QString Theme::cssColor(const QColor& color)
{
    // Channels are given as 0–255 integers and alpha as a fraction with three decimals. Opaque
    // red, for example, becomes "rgba(255,0,0,1.000)".
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QColor Theme::green() { return QColor::fromRgbF(0.243f, 0.91f, 0.541f); }
QColor Theme::mint() { return QColor::fromRgbF(0.478f, 0.941f, 0.753f); }
// Built through withOpacity, so it follows any change to green().
QColor Theme::greenWash() { return withOpacity(green(), 0.12); }
QColor Theme::sky() { return QColor::fromRgbF(0.4f, 0.8f, 1.0f); }
QColor Theme::orange() { return QColor::fromRgbF(1.0f, 0.62f, 0.25f); }
QColor Theme::violet() { return QColor::fromRgbF(0.7f, 0.55f, 1.0f); }
QColor Theme::red() { return QColor::fromRgbF(1.0f, 0.4f, 0.4f); }
QColor Theme::ink() { return QColor::fromRgbF(0.04f, 0.1f, 0.08f); }
QColor Theme::amber() { return QColor::fromRgbF(1.0f, 0.74f, 0.3f); }
QColor Theme::hudPanelBackground() { return QColor::fromRgbF(0.08f, 0.08f, 0.1f, 0.94f); }
QColor Theme::hudHairline() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.1f); }

QLinearGradient Theme::brandGradient(const QRectF& rect)
{
    // The gradient runs along the diagonal of rect, so it changes with both the width and the
    // height of the rect.
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, QColor::fromRgbF(0.48f, 0.94f, 0.75f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0.43f, 0.82f, 1.0f));
    return gradient;
}

QColor Theme::kindColor(CueKind kind)
{
    switch (kind) {
    case CueKind::Question: return sky();
    case CueKind::Move: return orange();
    case CueKind::Answer: return mint();
    }
    // A value outside the three enumerators falls back to sky.
    return sky();
}

// `dark` picks the variant meant for a dark window, and false picks the light-window one.
QColor Theme::systemBlue(bool dark) { return dark ? QColor(10, 132, 255) : QColor(0, 122, 255); }
QColor Theme::systemGreen(bool dark) { return dark ? QColor(48, 209, 88) : QColor(52, 199, 89); }
QColor Theme::readableGreen(bool dark) { return dark ? systemGreen(true) : QColor(20, 106, 43); }
QColor Theme::systemOrange(bool dark) { return dark ? QColor(255, 159, 10) : QColor(255, 149, 0); }
QColor Theme::systemRed(bool dark) { return dark ? QColor(255, 69, 58) : QColor(255, 59, 48); }

} // namespace ostrevane
