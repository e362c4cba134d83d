#pragma once

#include <QEasingCurve>

#include <functional>

class QObject;
class QVariantAnimation;
class QWidget;

namespace ostrevane {

// The program's motion: every fade, ease and spring of the views runs through here, so one preference
// (the duration scale) speeds all of them up or turns them off. With a scale of 0 a change happens at once,
// in the same call, as if no animation had been asked for (tests and reduced motion use it).
class Motion {
public:
    static void setDurationScale(double scale);
    static double durationScale();
    // A design duration as it plays now.
    static int durationMs(int designMs);

    // Runs `step` with the progress from 0 to 1 along `curve` over `designMs`, then `done`. The animation
    // belongs to `owner` and ends with it (then neither runs again). Returns null when it ran at once.
    static QVariantAnimation* run(QObject* owner, int designMs, const QEasingCurve& curve,
                                  std::function<void(double progress)> step, std::function<void()> done = {});

    // Fades `widget` from one opacity to another through an opacity effect that is removed when the fade
    // ends: a lasting effect would cost every later repaint of the widget.
    static QVariantAnimation* fade(QWidget* widget, double from, double to, int designMs,
                                   const QEasingCurve& curve = QEasingCurve::InOutQuad,
                                   std::function<void()> done = {});
};

} // namespace ostrevane
