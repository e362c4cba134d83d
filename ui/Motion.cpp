#include "ui/Motion.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace ostrevane {

namespace {

MotionEnds between(const MotionEnds& from, const MotionEnds& to, qreal progress)
{
    return {from.opacity + (to.opacity - from.opacity) * progress, from.scale + (to.scale - from.scale) * progress,
            from.offsetPx + (to.offsetPx - from.offsetPx) * progress};
}

void paintAt(QPainter& painter, const QPixmap& pixmap, const QPointF& topLeft, const MotionEnds& look)
{
    const QSizeF size = pixmap.deviceIndependentSize();
    painter.setOpacity(painter.opacity() * look.opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(topLeft + look.offsetPx + QPointF(size.width() / 2, size.height() / 2));
    painter.scale(look.scale, look.scale);
    painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), pixmap);
}

// Draws its widget (and the widget's children) faded, scaled and moved.
class MotionEffect final : public QGraphicsEffect {
public:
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

QVariantAnimation* Motion::run(QObject* owner, int durationMs, const QEasingCurve& curve,
                               std::function<void(qreal)> step, std::function<void()> finished)
{
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(0, durationMs));
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [step](const QVariant& value) { step(value.toReal()); });
    if (finished)
        QObject::connect(animation, &QAbstractAnimation::finished, animation, finished);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void Motion::stop(QVariantAnimation* run)
{
    if (run)
        run->stop();
}

void Motion::enter(QWidget* widget, const MotionEnds& from, int durationMs, const QEasingCurve& curve)
{
    // Replaces (and deletes) an effect of an entrance still under way; its run then finds nothing to move.
    auto* effect = new MotionEffect(from, widget);
    widget->setGraphicsEffect(effect);
    const QPointer<MotionEffect> guard(effect);
    // The run belongs to the widget, so it goes with it.
    run(
        widget, durationMs, curve,
        [guard, from](qreal p) {
            if (guard)
                guard->setLook(between(from, MotionEnds{1, 1, {}}, p));
        },
        [widget, guard] {
            if (guard && widget->graphicsEffect() == guard)
                widget->setGraphicsEffect(nullptr);
        });
}

void Motion::leave(QWidget* widget, const MotionEnds& to, int durationMs, const QEasingCurve& curve)
{
    QWidget* parent = widget->parentWidget();
    if (!parent || !widget->isVisible() || widget->size().isEmpty())
        return;
    auto* ghost = new Ghost(widget->grab(), widget->pos(), parent);
    ghost->show();
    ghost->raise();
    run(
        ghost, durationMs, curve, [ghost, to](qreal p) { ghost->setLook(between(MotionEnds{1, 1, {}}, to, p)); },
        [ghost] { ghost->deleteLater(); });
}

} // namespace ostrevane
