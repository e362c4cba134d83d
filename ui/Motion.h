#pragma once

#include <QEasingCurve>
#include <QPointF>

#include <functional>

class QObject;
class QVariantAnimation;
class QWidget;

namespace ostrevane {

// How a widget looks at the far end of a coming or going: the near end is its own look.
struct MotionEnds {
    qreal opacity = 0;
    qreal scale = 1;  // about the widget's centre
    QPointF offsetPx; // from its place
};

// The program's motion: every fade, ease and spring of the views runs through here, so one preference
// (the duration scale) speeds all of them up or turns them off. With a scale of 0 a change happens at once,
// in the same call, as if no animation had been asked for (tests and reduced motion use it).
class Motion {
public:
    // Rows of a list entering and leaving.
    static constexpr int kListChangeMs = 180;
    static QEasingCurve listChangeCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

    // The duration of a change the design animates without naming one.
    static constexpr int kDefaultMs = 350;
    // A change animated "with the default animation".
    static QEasingCurve defaultCurve() { return QEasingCurve(QEasingCurve::InOutCubic); }
    // A spring that barely overshoots (damping near 1) is an ease-out of its response time.
    static QEasingCurve springCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

    static void setDurationScale(double scale);
    static double durationScale();
    // A design duration as it plays now.
    static int durationMs(int designMs);

    // Runs `step` with the progress from 0 to 1 along `curve` over `designMs`, then `done`. The animation
    // belongs to `owner` and ends with it (then neither runs again). Returns null when it ran at once.
    static QVariantAnimation* run(QObject* owner, int designMs, const QEasingCurve& curve,
                                  std::function<void(double progress)> step, std::function<void()> done = {});

    // Stops a run that may already have ended (a null pointer does nothing); its `done` does not run.
    static void stop(QVariantAnimation* run);

    // Brings `widget` in from `from` to its own look through an effect that is removed when the motion ends
    // (a lasting effect would cost every later repaint). The widget is laid out and usable from the start.
    static void enter(QWidget* widget, const MotionEnds& from, int designMs, const QEasingCurve& curve);
    // Takes `widget`'s look now and draws it over its place in its parent, going to `to`; the drawing
    // removes itself at the end and never takes the mouse. The widget itself can be deleted at once.
    static void leave(QWidget* widget, const MotionEnds& to, int designMs, const QEasingCurve& curve);

    // Fades any widget from one opacity to another through an opacity effect that is removed when the fade
    // ends: a lasting effect would cost every later repaint of the widget. For whole pages and windows.
    static QVariantAnimation* fade(QWidget* widget, double from, double to, int designMs,
                                   const QEasingCurve& curve = QEasingCurve::InOutQuad,
                                   std::function<void()> done = {});

    // List rows, which are kit widgets that take a painted opacity (PaintOpacity) into their own painting:
    // no effect renders them off screen at every frame, and nothing is left behind when the fade ends. A
    // widget has at most one such fade; starting another ends the first at its end state.
    // Fades `widget` in from transparent.
    static void fadeIn(QWidget* widget, int durationMs = kListChangeMs);
    // Fades `widget` out, then calls `done` (with no duration, at once). The widget takes no clicks
    // meanwhile: it is on its way out.
    static void fadeOut(QWidget* widget, std::function<void()> done, int durationMs = kListChangeMs);
    // Ends a painted fade of `widget` at its end state (a fade-out's `done` runs); nothing when none runs.
    static void finish(QWidget* widget);
    static bool isFading(const QWidget* widget);

private:
    static void paintedFade(QWidget* widget, double from, double to, int durationMs, std::function<void()> done);
};

} // namespace ostrevane
