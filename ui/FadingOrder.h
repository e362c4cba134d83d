#pragma once

#include <QBoxLayout>
#include <QList>

namespace ostrevane::FadingOrder {

// The order of a list whose leaving items fade out where they stood: `shown` in its own order, and
// each item of `previous` that is no longer shown kept right below the item that was above it there.
template <typename T>
QList<T*> merge(QList<T*> shown, const QList<T*>& previous)
{
    for (qsizetype at = 0; at < previous.size(); ++at) {
        T* item = previous.at(at);
        if (shown.contains(item))
            continue;
        qsizetype insertAt = 0;
        for (qsizetype above = at - 1; above >= 0; --above) {
            const qsizetype found = shown.indexOf(previous.at(above));
            if (found >= 0) {
                insertAt = found + 1;
                break;
            }
        }
        shown.insert(insertAt, item);
    }
    return shown;
}

// Moves each widget of `order` to its place in `layout`, the first at index `first`.
template <typename T>
void place(QBoxLayout* layout, const QList<T*>& order, int first = 0)
{
    for (qsizetype i = 0; i < order.size(); ++i) {
        T* widget = order.at(i);
        const int index = first + static_cast<int>(i);
        if (layout->indexOf(widget) != index) {
            layout->removeWidget(widget);
            layout->insertWidget(index, widget);
        }
    }
}

} // namespace ostrevane::FadingOrder
