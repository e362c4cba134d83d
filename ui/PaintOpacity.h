#pragma once

#include <QtGlobal>

class QColor;
class QLabel;
class QWidget;

namespace ostrevane {

// Draws a widget and everything in it at an opacity without rendering it off screen: a
// QGraphicsOpacityEffect would render the whole widget into an image at every repaint. The painted
// widgets of the kit take the opacity into their painter (of()); labels have their text colour scaled.
// A widget has two parts to its opacity, multiplied: a lasting dim (an older card) and a fade under way
// (Motion's).
class PaintOpacity {
public:
    // Sets `widget`'s lasting opacity (1: none) and repaints it.
    static void set(QWidget* widget, qreal opacity);
    // Sets the opacity of the fade `widget` is in (1: none) and repaints it.
    static void setFade(QWidget* widget, qreal opacity);
    // The opacity `widget` is drawn at: its own times every ancestor's.
    static qreal of(const QWidget* widget);
    // Gives a label inside a dimmed widget its full-strength text colour, shown at the opacity it is in.
    static void setTextColor(QLabel* label, const QColor& color);
};

} // namespace ostrevane
