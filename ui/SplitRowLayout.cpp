/*
 * Places at most two items in a row, the leading one at the left and the trailing one at the
 * right, both centred vertically. When their hinted widths plus the gap do not fit the inner
 * width, it stacks the leading item above the trailing one. Items live in the two slots of
 * m_items, filled in order and kept with any empty slot last. heightForWidth() and setGeometry()
 * both decide through fitsSideBySide(), so the height reported matches the placement chosen, and
 * every item gets its hinted size clamped to the available width.
 */
#include "ui/SplitRowLayout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace ostrevane {

SplitRowLayout::SplitRowLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(8);
}

SplitRowLayout::~SplitRowLayout()
{
    for (QLayoutItem* item : m_items)
        delete item;
}

void SplitRowLayout::setParts(QWidget* leading, QWidget* trailing)
{
    addWidget(leading);
    addWidget(trailing);
}

void SplitRowLayout::addItem(QLayoutItem* item)
{
    // Fills the first empty slot; a third item finds none.
    for (QLayoutItem*& slot : m_items) {
        if (!slot) {
            slot = item;
            invalidate();
            return;
        }
    }
    delete item; // two parts only
}

int SplitRowLayout::count() const
{
    return int(std::count_if(m_items.begin(), m_items.end(), [](QLayoutItem* item) { return item != nullptr; }));
}

QLayoutItem* SplitRowLayout::itemAt(int index) const
{
    return index >= 0 && index < 2 ? m_items[size_t(index)] : nullptr;
}

QLayoutItem* SplitRowLayout::takeAt(int index)
{
    if (index < 0 || index >= 2)
        return nullptr;
    QLayoutItem* item = m_items[size_t(index)];
    m_items[size_t(index)] = nullptr;
    if (index == 0) // the trailing part moves up, as itemAt() must stay dense
        std::swap(m_items[0], m_items[1]);
    invalidate();
    return item;
}

int SplitRowLayout::gap() const
{
    return std::max(0, spacing());
}

bool SplitRowLayout::fitsSideBySide(int innerWidth) const
{
    if (!m_items[0] || !m_items[1])
        return true;
    // Example: hints of 120 and 90 with a gap of 8 need 218, so an inner width of 220 keeps one
    // row and 200 stacks.
    return m_items[0]->sizeHint().width() + gap() + m_items[1]->sizeHint().width() <= innerWidth;
}

QSize SplitRowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        if (!item || item->isEmpty())
            continue;
        width += (width > 0 ? gap() : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize SplitRowLayout::minimumSize() const
{
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        if (!item || item->isEmpty())
            continue;
        // The widest single minimum, not the sum: the stacked form is what lets the row shrink
        // below its side-by-side width.
        width = std::max(width, item->minimumSize().width());
        height = std::max(height, item->minimumSize().height());
    }
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

int SplitRowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    const int lead = m_items[0] && !m_items[0]->isEmpty() ? m_items[0]->sizeHint().height() : 0;
    const int trail = m_items[1] && !m_items[1]->isEmpty() ? m_items[1]->sizeHint().height() : 0;
    // The stacked height adds the vertical spacing only between two non-empty items; e.g. heights
    // 20 and 24 with a spacing of 6 give 50.
    const int height = fitsSideBySide(inner) ? std::max(lead, trail)
                                             : lead + (lead > 0 && trail > 0 ? m_verticalSpacing : 0) + trail;
    return height + margins.top() + margins.bottom();
}

void SplitRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = contentsRect();
    QLayoutItem* lead = m_items[0];
    QLayoutItem* trail = m_items[1];
    m_stacked = !fitsSideBySide(inner.width());
    const auto sized = [&](QLayoutItem* item, int maxWidth) {
        return QSize(std::min(item->sizeHint().width(), maxWidth), item->sizeHint().height());
    };
    if (!m_stacked) {
        const int trailWidth = trail ? sized(trail, inner.width()).width() : 0;
        if (lead) {
            // The leading item gets the width left after the trailing item and the gap, so it is
            // the one that yields when space is short.
            const QSize size = sized(lead, inner.width() - (trail ? trailWidth + gap() : 0));
            lead->setGeometry(QRect(QPoint(inner.left(), inner.top() + (inner.height() - size.height()) / 2), size));
        }
        if (trail) {
            const QSize size = sized(trail, inner.width());
            // QRect::right() is left + width - 1, hence the + 1 to put the item's right edge on
            // the inner edge.
            trail->setGeometry(QRect(QPoint(inner.right() + 1 - size.width(), inner.top() + (inner.height() - size.height()) / 2),
                                     size));
        }
        return;
    }
    int top = inner.top();
    if (lead) {
        const QSize size = sized(lead, inner.width());
        lead->setGeometry(QRect(inner.topLeft(), size));
        top += size.height() + m_verticalSpacing;
    }
    if (trail)
        trail->setGeometry(QRect(QPoint(inner.left(), top), sized(trail, inner.width())));
}

} // namespace ostrevane
