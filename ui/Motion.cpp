#include "ui/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {
double g_durationScale = 1.0;
} // namespace

void Motion::setDurationScale(double scale)
{
    g_durationScale = std::max(0.0, scale);
}

double Motion::durationScale()
{
    return g_durationScale;
}

int Motion::durationMs(int designMs)
{
    return int(std::lround(std::max(0, designMs) * g_durationScale));
}

QVariantAnimation* Motion::run(QObject* owner, int designMs, const QEasingCurve& curve,
                               std::function<void(double)> step, std::function<void()> done)
{
    const int ms = durationMs(designMs);
    if (ms <= 0) {
        step(1.0);
        if (done)
            done();
        return nullptr;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [step](const QVariant& value) { step(value.toDouble()); });
    QObject::connect(animation, &QAbstractAnimation::finished, owner, [animation, done] {
        if (done)
            done();
        animation->deleteLater();
    });
    step(0.0);
    animation->start();
    return animation;
}

QVariantAnimation* Motion::fade(QWidget* widget, double from, double to, int designMs, const QEasingCurve& curve,
                                std::function<void()> done)
{
    if (durationMs(designMs) <= 0) {
        widget->setGraphicsEffect(nullptr);
        if (done)
            done();
        return nullptr;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    widget->setGraphicsEffect(effect);
    QPointer<QWidget> target(widget);
    QPointer<QGraphicsOpacityEffect> ours(effect);
    return run(
        widget, designMs, curve,
        [ours, from, to](double progress) {
            if (ours)
                ours->setOpacity(from + (to - from) * progress);
        },
        [target, ours, done] {
            if (target && ours && target->graphicsEffect() == ours)
                target->setGraphicsEffect(nullptr); // deletes the effect
            if (done)
                done();
        });
}

} // namespace ostrevane
