/*
 * Paints a checkable button as a capsule track with a round knob, at a fixed 32 × 18 hint. The
 * knob sits at the right when checked and at the left otherwise. The widget takes focus by tab and
 * click, and it draws an outline while focused.
 */
#include "ui/ToggleSwitch.h"

#include "ui/DarkPalette.h"
#include "ui/Painting.h"
#include "ui/Theme.h"

#include <QPainter>

namespace ostrevane {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    // QAbstractButton flips its checked state on a click or Space only when it is checkable.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const
{
    return {32, 18};
}

QColor ToggleSwitch::trackColor() const
{
    // The Active colour group keeps the on colour the same when the window is not active.
    if (isChecked())
        return palette().color(QPalette::Active, QPalette::Highlight);
    return Theme::withOpacity(DarkPalette::primary(palette()), 0.18);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.45);
    // The inset keeps the track's edges half a pixel in from the widget's bounds on each side.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    Painting::capsule(painter, track, trackColor());
    // At 18 px high the track is 17, so the knob is 13 with a 2 px margin. Checked, it sits at x =
    // 31.5 − 2 − 13 = 16.5, and unchecked at 2.5.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    Painting::capsule(painter, QRectF(x, track.top() + 2, knob, knob), Qt::white);
    if (hasFocus())
        Painting::capsule(painter, track, Qt::transparent, palette().color(QPalette::Highlight).lighter(130));
}

} // namespace ostrevane
