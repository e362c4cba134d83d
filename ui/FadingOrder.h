#pragma once

#include <QBoxLayout>
#include <QList>

namespace ostrevane::FadingOrder {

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
