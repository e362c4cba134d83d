#include "ui/PaintOpacity.h"

#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace ostrevane {

namespace {

// The widgets that have an opacity of their own (only the few dimmed ones): a lookup per ancestor is
// all a paint costs.
QHash<const QWidget*, qreal>& opacities()
{
    static QHash<const QWidget*, qreal> table;
    return table;
}

// A label's text colour at full opacity, kept the first time its opacity is scaled.
const char kBaseTextColor[] = "ostrevaneBaseTextColor";

void scaleLabel(QLabel* label, qreal opacity)
{
    QVariant base = label->property(kBaseTextColor);
    if (!base.isValid()) {
        base = label->palette().color(QPalette::WindowText);
        label->setProperty(kBaseTextColor, base);
    }
    QColor color = base.value<QColor>();
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    QPalette palette = label->palette();
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

} // namespace

void PaintOpacity::set(QWidget* widget, qreal opacity)
{
    if (!widget)
        return;
    opacity = qBound<qreal>(0, opacity, 1);
    QHash<const QWidget*, qreal>& table = opacities();
    const auto found = table.constFind(widget);
    if ((found == table.cend() ? 1.0 : found.value()) == opacity)
        return;
    // Kept at 1 too once set, so that the one clean-up connection is made once.
    if (found == table.cend())
        QObject::connect(widget, &QObject::destroyed, [widget] { opacities().remove(widget); });
    table.insert(widget, opacity);
    if (auto* label = qobject_cast<QLabel*>(widget))
        scaleLabel(label, of(label));
    for (QLabel* label : widget->findChildren<QLabel*>())
        scaleLabel(label, of(label));
    widget->update();
}

void PaintOpacity::setTextColor(QLabel* label, const QColor& color)
{
    label->setProperty(kBaseTextColor, color);
    scaleLabel(label, of(label));
}

qreal PaintOpacity::of(const QWidget* widget)
{
    const QHash<const QWidget*, qreal>& table = opacities();
    if (table.isEmpty())
        return 1;
    qreal opacity = 1;
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const auto found = table.constFind(w);
        if (found != table.cend())
            opacity *= found.value();
    }
    return opacity;
}

} // namespace ostrevane
