#include "ui/Motion.h"

#include "ui/PaintOpacity.h"

#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace ostrevane {

namespace {

const char kFadeName[] = "ostrevane-fade";
qreal g_durationScale = 1.0;

QVariantAnimation* runningFade(const QWidget* widget)
{
    return widget->findChild<QVariantAnimation*>(QLatin1String(kFadeName), Qt::FindDirectChildrenOnly);
}

} // namespace

void Motion::setDurationScale(qreal scale)
{
    g_durationScale = std::max<qreal>(0, scale);
}

qreal Motion::durationScale()
{
    return g_durationScale;
}

void Motion::fadeIn(QWidget* widget, int durationMs)
{
    fade(widget, 0, 1, durationMs, {});
}

void Motion::fadeOut(QWidget* widget, std::function<void()> done, int durationMs)
{
    fade(widget, 1, 0, durationMs, std::move(done));
}

void Motion::finish(QWidget* widget)
{
    if (QVariantAnimation* animation = widget ? runningFade(widget) : nullptr)
        animation->setCurrentTime(animation->totalDuration()); // ends it: finished() cleans up
}

bool Motion::isFading(const QWidget* widget)
{
    return widget && runningFade(widget);
}

void Motion::fade(QWidget* widget, qreal from, qreal to, int durationMs, std::function<void()> done)
{
    if (!widget)
        return;
    finish(widget);
    const bool leaving = to < from;
    if (leaving)
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int duration = static_cast<int>(std::lround(durationMs * g_durationScale));
    if (duration <= 0) {
        if (done)
            done();
        return;
    }
    // The widget is drawn at the fade's opacity by its own painting: an opacity effect would render it
    // off screen at every frame.
    PaintOpacity::setFade(widget, from);
    auto* animation = new QVariantAnimation(widget);
    animation->setObjectName(QLatin1String(kFadeName));
    animation->setDuration(duration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(listChangeCurve());
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget,
                     [widget](const QVariant& value) { PaintOpacity::setFade(widget, value.toReal()); });
    QObject::connect(animation, &QAbstractAnimation::finished, widget,
                     [widget, animation, leaving, done = std::move(done)] {
                         // No longer found as the running fade, even before its deletion comes.
                         animation->setObjectName(QString());
                         // A row on its way out stays invisible until whoever called takes it away.
                         PaintOpacity::setFade(widget, leaving ? 0.0 : 1.0);
                         if (done)
                             done();
                     });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ostrevane
