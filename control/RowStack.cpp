/*
 * Stacks child widgets vertically at the stack's full width, caching each row's height for the
 * current width so appending measures only the new row; a change of width remeasures every row,
 * and a resize places them all again from the cache.
 */
#include "control/RowStack.h"

#include <algorithm>

namespace ostrevane {

RowStack::RowStack(int spacingPx, QWidget* parent) : QWidget(parent), m_spacing(spacingPx)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int RowStack::measure(QWidget* row, int width) const
{
    return row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
}

void RowStack::remeasure(int width) const
{
    m_width = width;
    m_total = 0;
    for (Row& row : m_rows) {
        row.height = measure(row.widget, width);
        m_total += row.height;
    }
    // Gaps only between rows: three rows of 20 px with 8 px spacing give 60 + 2 × 8 = 76.
    m_total += std::max(0, int(m_rows.size()) - 1) * m_spacing;
}

void RowStack::append(QWidget* row)
{
    row->setParent(this);
    row->ensurePolished(); // measured with its style's metrics
    // Before any measurement the stack's current width is used, at least 1 px so rows are never
    // measured at zero width.
    const int width = m_width > 0 ? m_width : std::max(1, this->width());
    if (m_width != width)
        remeasure(width);
    const int height = measure(row, width);
    m_total += (m_rows.empty() ? 0 : m_spacing) + height;
    m_rows.push_back({row, height});
    m_minimumWidth = std::max(m_minimumWidth, row->minimumSizeHint().width());
    // m_total now ends at the new row's bottom, so subtracting its height gives its top.
    const int top = m_total - height;
    row->setGeometry(0, top, width, height);
    row->show();
    updateGeometry();
}

int RowStack::heightForWidth(int width) const
{
    if (width != m_width)
        remeasure(width);
    return m_total;
}

QSize RowStack::sizeHint() const
{
    const int width = m_width > 0 ? m_width : 400;
    return {width, heightForWidth(width)};
}

QSize RowStack::minimumSizeHint() const
{
    return {m_minimumWidth, 0};
}

void RowStack::place()
{
    if (width() != m_width)
        remeasure(width());
    int top = 0;
    for (const Row& row : m_rows) {
        row.widget->setGeometry(0, top, width(), row.height);
        top += row.height + m_spacing;
    }
}

void RowStack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

} // namespace ostrevane
