#include "ui/PaintOpacity.h"

#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace ostrevane {

namespace {

struct Opacity {
    qreal own = 1;  // a lasting dim
    qreal fade = 1; // a fade under way
};

// The widgets that have an opacity of their own (only the few dimmed or fading ones): a lookup per
// ancestor is all a paint costs.
QHash<const QWidget*, Opacity>& opacities()
{
    static QHash<const QWidget*, Opacity> table;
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

// Sets one part of `widget`'s opacity and shows the result.
template <typename Part>
void change(QWidget* widget, qreal value, Part part)
{
    if (!widget)
        return;
    value = qBound<qreal>(0, value, 1);
    QHash<const QWidget*, Opacity>& table = opacities();
    auto found = table.find(widget);
    if (found == table.end()) {
        if (value == 1)
            return;
        // Kept at 1 too once set, so that the one clean-up connection is made once.
        QObject::connect(widget, &QObject::destroyed, [widget] { opacities().remove(widget); });
        found = table.insert(widget, Opacity{});
    }
    if (found.value().*part == value)
        return;
    found.value().*part = value;
    if (auto* label = qobject_cast<QLabel*>(widget))
        scaleLabel(label, PaintOpacity::of(label));
    for (QLabel* label : widget->findChildren<QLabel*>())
        scaleLabel(label, PaintOpacity::of(label));
    widget->update();
}

} // namespace

void PaintOpacity::set(QWidget* widget, qreal opacity)
{
    change(widget, opacity, &Opacity::own);
}

void PaintOpacity::setFade(QWidget* widget, qreal opacity)
{
    change(widget, opacity, &Opacity::fade);
}

void PaintOpacity::setTextColor(QLabel* label, const QColor& color)
{
    label->setProperty(kBaseTextColor, color);
    scaleLabel(label, of(label));
}

qreal PaintOpacity::of(const QWidget* widget)
{
    const QHash<const QWidget*, Opacity>& table = opacities();
    if (table.isEmpty())
        return 1;
    qreal opacity = 1;
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const auto found = table.constFind(w);
        if (found != table.cend())
            opacity *= found.value().own * found.value().fade;
    }
    return opacity;
}

} // namespace ostrevane
