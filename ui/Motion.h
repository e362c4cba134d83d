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

// The kit's one way of starting and stopping motion. Everything runs on Qt's animation timer, so a test
// steps it with an animation driver of its own; nothing of a view's state waits for a motion to end.
class Motion {
public:
    // The duration of a change the design animates without naming one.
    static constexpr int kDefaultMs = 350;
    // A change animated "with the default animation".
    static QEasingCurve defaultCurve() { return QEasingCurve(QEasingCurve::InOutCubic); }
    // A spring that barely overshoots (damping near 1) is an ease-out of its response time.
    static QEasingCurve springCurve() { return QEasingCurve(QEasingCurve::OutCubic); }

    // Calls `step` with the eased progress, 0 to 1, on every frame for `durationMs`, then `finished`. The
    // run belongs to `owner`: it stops, without `finished`, when the owner goes or when stop() is called.
    static QVariantAnimation* run(QObject* owner, int durationMs, const QEasingCurve& curve,
                                  std::function<void(qreal progress)> step, std::function<void()> finished = {});
    // Stops a run that may already have ended (a null pointer does nothing).
    static void stop(QVariantAnimation* run);

    // Brings `widget` in from `from` to its own look through an effect that is removed when the motion ends
    // (a lasting effect would cost every later repaint). The widget is laid out and usable from the start.
    static void enter(QWidget* widget, const MotionEnds& from, int durationMs, const QEasingCurve& curve);
    // Takes `widget`'s look now and draws it over its place in its parent, going to `to`; the drawing
    // removes itself at the end and never takes the mouse. The widget itself can be deleted at once.
    static void leave(QWidget* widget, const MotionEnds& to, int durationMs, const QEasingCurve& curve);
};

} // namespace ostrevane
