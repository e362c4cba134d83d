#pragma once

#include <QEasingCurve>

#include <functional>

class QWidget;

namespace ostrevane {

// The views' fades, on Qt's animation framework. A fade is a painted opacity (PaintOpacity), which the
// kit's widgets and labels take into their own painting: no opacity effect renders the widget off
// screen at each frame, and nothing is left behind when the fade ends. A widget has at most one fade;
// starting another ends the first at its end state.
class Motion {
public:
    // Rows of a list entering and leaving.
    static constexpr int kListChangeMs = 180;
    static QEasingCurve listChangeCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

    // Every duration is multiplied by this (1 by default). At 0 nothing animates: each fade is at its
    // end state at once and no effect is made (tests, and anyone who wants no motion).
    static void setDurationScale(qreal scale);
    static qreal durationScale();

    // Fades `widget` in from transparent.
    static void fadeIn(QWidget* widget, int durationMs = kListChangeMs);
    // Fades `widget` out, then calls `done` (with no duration, at once). The widget takes no clicks
    // meanwhile: it is on its way out.
    static void fadeOut(QWidget* widget, std::function<void()> done, int durationMs = kListChangeMs);
    // Ends a fade of `widget` at its end state (a fade-out's `done` runs); nothing when none runs.
    static void finish(QWidget* widget);
    static bool isFading(const QWidget* widget);

private:
    static void fade(QWidget* widget, qreal from, qreal to, int durationMs, std::function<void()> done);
};

} // namespace ostrevane
