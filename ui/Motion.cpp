/*
 * Puts every timed change in the views through one process-wide duration scale, and plays coming
 * and going motions with Qt animations. Each run passes eased progress from 0 to 1 to a step
 * callback, then calls `done`; when the scaled duration is zero, the end state and `done` come
 * within the same call. Painted fades are animations parented to their widget under a fixed object
 * name, so `finish`, `isFading` and a new fade find the one under way by that name. Entrances draw
 * the live widget through a temporary `MotionEffect`. Exits draw a grabbed picture in a `Ghost`
 * over the parent, and the ghost deletes itself when its run ends.
 */
#include "ui/Motion.h"

#include "ui/PaintOpacity.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {
// Marks a painted-fade animation so `runningFade` can find it among the widget's children; the
// name is cleared when the fade finishes.
const char kFadeName[] = "ostrevane-fade";
// Shared by every run; 0 makes every duration zero.
double g_durationScale = 1.0;

QVariantAnimation* runningFade(const QWidget* widget)
{
    // Only direct children are searched, which is where `paintedFade` parents its animation.
    return widget->findChild<QVariantAnimation*>(QLatin1String(kFadeName), Qt::FindDirectChildrenOnly);
}
MotionEnds between(const MotionEnds& from, const MotionEnds& to, qreal progress)
{
    // Each field moves linearly with the already-eased progress: opacity from 0 to 1 at progress
    // 0.25 gives 0.25.
    return {from.opacity + (to.opacity - from.opacity) * progress, from.scale + (to.scale - from.scale) * progress,
            from.offsetPx + (to.offsetPx - from.offsetPx) * progress};
}

void paintAt(QPainter& painter, const QPixmap& pixmap, const QPointF& topLeft, const MotionEnds& look)
{
    // The logical size, so a high-DPI pixmap is centred and drawn at its on-screen size.
    const QSizeF size = pixmap.deviceIndependentSize();
    painter.setOpacity(painter.opacity() * look.opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the origin to the pixmap's centre before scaling makes the scale act about the
    // centre; the opacity multiplies any the painter already had.
    painter.translate(topLeft + look.offsetPx + QPointF(size.width() / 2, size.height() / 2));
    painter.scale(look.scale, look.scale);
    painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), pixmap);
}

// Draws its widget (and the widget's children) faded, scaled and moved.
class MotionEffect final : public QGraphicsEffect {
public:
    // The reach stays the starting offset for the effect's whole life, so the bounding rectangle
    // covers every frame of the entrance.
    MotionEffect(const MotionEnds& from, QObject* parent) : QGraphicsEffect(parent), m_look(from), m_reach(from.offsetPx)
    {
    }

    void setLook(const MotionEnds& look)
    {
        m_look = look;
        update();
    }

    // Where the widget may be drawn: its place and wherever the motion starts from.
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.united(rect.translated(m_reach)); }

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        // `offset` receives where the source's top-left lies in logical coordinates.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        painter->save();
        paintAt(*painter, pixmap, offset, m_look);
        painter->restore();
    }

private:
    MotionEnds m_look;
    QPointF m_reach;
};

// A picture of a widget that has gone, playing its way out over the parent it stood in (so a move
// is cut only where the parent would cut the widget itself).
class Ghost final : public QWidget {
public:
    Ghost(QPixmap picture, QPoint place, QWidget* parent)
        : QWidget(parent), m_picture(std::move(picture)), m_place(place)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Covers the whole parent so the picture can be drawn at its old position plus any offset,
        // cut only by the parent.
        setGeometry(parent->rect());
    }

    void setLook(const MotionEnds& look)
    {
        m_look = look;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintAt(painter, m_picture, m_place, m_look);
    }

private:
    QPixmap m_picture;
    QPoint m_place;
    MotionEnds m_look;
};

} // namespace

void Motion::setDurationScale(double scale)
{
    // A negative scale is taken as 0, which turns motion off.
    g_durationScale = std::max(0.0, scale);
}

double Motion::durationScale()
{
    return g_durationScale;
}

int Motion::durationMs(int designMs)
{
    // Negative design times count as 0; 180 ms at scale 0.5 plays as 90 ms.
    return int(std::lround(std::max(0, designMs) * g_durationScale));
}

QVariantAnimation* Motion::run(QObject* owner, int designMs, const QEasingCurve& curve,
                               std::function<void(double)> step, std::function<void()> done)
{
    const int ms = durationMs(designMs);
    // No animation: the end look is applied and `done` runs before returning.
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
    // With `owner` as the context, both connections drop when the owner is destroyed, and the
    // animation, its child, goes with it.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [step](const QVariant& value) { step(value.toDouble()); });
    QObject::connect(animation, &QAbstractAnimation::finished, owner, [animation, done] {
        if (done)
            done();
        // Deleted later because this runs inside the animation's own signal.
        animation->deleteLater();
    });
    // Applies the start look in this call, before the first timer tick.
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
    // Setting an effect deletes whatever effect the widget had before.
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
            // Another fade or an entrance may have replaced this effect meanwhile; only this run's
            // own effect is removed.
            if (target && ours && target->graphicsEffect() == ours)
                target->setGraphicsEffect(nullptr); // deletes the effect
            if (done)
                done();
        });
}

void Motion::fadeIn(QWidget* widget, int durationMs)
{
    paintedFade(widget, 0, 1, durationMs, {});
}

void Motion::fadeOut(QWidget* widget, std::function<void()> done, int durationMs)
{
    paintedFade(widget, 1, 0, durationMs, std::move(done));
}

void Motion::finish(QWidget* widget)
{
    // Jumping to the total duration stops the animation and emits `finished`, so its cleanup and
    // `done` run.
    if (QVariantAnimation* animation = widget ? runningFade(widget) : nullptr)
        animation->setCurrentTime(animation->totalDuration()); // ends it: finished() cleans up
}

bool Motion::isFading(const QWidget* widget)
{
    return widget && runningFade(widget);
}

void Motion::paintedFade(QWidget* widget, double from, double to, int durationMs, std::function<void()> done)
{
    if (!widget)
        return;
    // Ends any painted fade under way, running its `done`, before this one starts.
    finish(widget);
    const bool leaving = to < from;
    // A fade-out stops taking clicks at once, even when it has no duration.
    if (leaving)
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int duration = static_cast<int>(std::lround(durationMs * g_durationScale));
    // With no duration the painted opacity is left as it is; only `done` runs.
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
    // The animation deletes itself once stopped, after `finished` has run.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Motion::stop(QVariantAnimation* run)
{
    if (run) {
        // `stop` does not emit `finished`, so `done` is skipped.
        run->stop();
        run->deleteLater();
    }
}

void Motion::enter(QWidget* widget, const MotionEnds& from, int designMs, const QEasingCurve& curve)
{
    // Replaces (and deletes) an effect of an entrance still under way; its run then finds nothing to move.
    auto* effect = new MotionEffect(from, widget);
    widget->setGraphicsEffect(effect);
    const QPointer<MotionEffect> guard(effect);
    // The run belongs to the widget, so it goes with it.
    run(
        widget, designMs, curve,
        [guard, from](qreal p) {
            if (guard)
                guard->setLook(between(from, MotionEnds{1, 1, {}}, p));
        },
        [widget, guard] {
            if (guard && widget->graphicsEffect() == guard)
                widget->setGraphicsEffect(nullptr);
        });
}

void Motion::leave(QWidget* widget, const MotionEnds& to, int designMs, const QEasingCurve& curve)
{
    QWidget* parent = widget->parentWidget();
    // With no parent, a hidden widget or an empty size, no ghost is made and no run starts.
    if (!parent || !widget->isVisible() || widget->size().isEmpty())
        return;
    // The picture is taken now, so the widget may be deleted right after; `pos()` is in parent
    // coordinates, matching the ghost's geometry.
    auto* ghost = new Ghost(widget->grab(), widget->pos(), parent);
    ghost->show();
    // Raised so the picture paints above the siblings that take the widget's place.
    ghost->raise();
    // The run belongs to the ghost, so deleting the ghost at the end also removes the animation.
    run(
        ghost, designMs, curve, [ghost, to](qreal p) { ghost->setLook(between(MotionEnds{1, 1, {}}, to, p)); },
        [ghost] { ghost->deleteLater(); });
}

} // namespace ostrevane
