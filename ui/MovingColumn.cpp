#include "ui/MovingColumn.h"

#include "ui/Motion.h"

#include <QVariantAnimation>
#include <QWidget>
#include <QWidgetItem>

#include <cmath>
#include <utility>

namespace ostrevane {

// A row of the column: laid out like any widget, and drawn `offset` away from its place while it moves.
// A layout pass that gives it the same place leaves the widget where it is.
class MovingColumn::Row final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    void setGeometry(const QRect& rect) override
    {
        m_rect = rect;
        QWidgetItem::setGeometry(rect.translated(m_offset));
    }
    void setOffset(QPoint offset)
    {
        if (offset == m_offset)
            return;
        m_offset = offset;
        if (m_rect.isValid())
            QWidgetItem::setGeometry(m_rect.translated(m_offset));
    }
    QPoint offset() const { return m_offset; }
    // Where the widget stands when it is not moving.
    QPoint place() const { return widget()->pos() - m_offset; }

private:
    QRect m_rect;
    QPoint m_offset;
};

MovingColumn::MovingColumn(QWidget* parent) : QVBoxLayout(parent) {}

MovingColumn::~MovingColumn() = default;

MovingColumn::Row* MovingColumn::rowOf(const QWidget* widget) const
{
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        if (item->widget() == widget)
            return dynamic_cast<Row*>(item);
    }
    return nullptr;
}

void MovingColumn::placeRows(const QList<QWidget*>& rows, int first)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QWidget* widget = rows.at(i);
        const int index = first + static_cast<int>(i);
        const int at = indexOf(widget);
        if (at == index)
            continue;
        QLayoutItem* item = at >= 0 ? takeAt(at) : nullptr;
        if (!item) {
            addChildWidget(widget);
            item = new Row(widget);
        }
        insertItem(index, item);
    }
}

QPoint MovingColumn::placeOf(const QWidget* widget) const
{
    if (const Row* row = rowOf(widget))
        return row->place();
    return {};
}

void MovingColumn::notePlaces()
{
    m_noted.clear();
    for (int i = 0; i < count(); ++i) {
        QWidget* widget = itemAt(i)->widget();
        if (widget && !widget->isHidden() && dynamic_cast<Row*>(itemAt(i)))
            m_noted.insert(widget, widget->pos());
    }
}

void MovingColumn::glide(int designMs, const QEasingCurve& curve)
{
    const QHash<const QWidget*, QPoint> noted = std::exchange(m_noted, {});
    // A glide under way is taken over: its rows were noted where they stood.
    stopRun();
    m_moves.clear();

    const QWidget* host = parentWidget();
    const bool moving = Motion::durationMs(designMs) > 0 && host && host->isVisible();
    for (int i = 0; i < count(); ++i) {
        auto* row = dynamic_cast<Row*>(itemAt(i));
        if (!row)
            continue;
        QWidget* widget = row->widget();
        const auto from = noted.constFind(widget);
        if (moving && from != noted.cend() && !widget->isHidden())
            m_moves.push_back(Move{widget, *from});
        else
            row->setOffset({}); // a new row, or no motion: at its place
    }
    if (m_moves.empty())
        return;
    // The new places now, rather than on the layout's later turn, so that the first frame already has them.
    invalidate();
    activate();
    m_run = Motion::run(this, designMs, curve, [this](double progress) { step(progress); },
                        [this] { m_moves.clear(); });
}

void MovingColumn::finish()
{
    if (m_moves.empty())
        return;
    stopRun();
    step(1);
    m_moves.clear();
}

void MovingColumn::step(qreal progress)
{
    for (const Move& move : m_moves) {
        // A row that left the column meanwhile is no longer its to move.
        Row* row = move.widget ? rowOf(move.widget) : nullptr;
        if (!row)
            continue;
        const QPointF away = QPointF(move.from - row->place()) * (1 - progress);
        row->setOffset(QPoint(int(std::lround(away.x())), int(std::lround(away.y()))));
    }
}

void MovingColumn::stopRun()
{
    if (m_run)
        Motion::stop(m_run);
    m_run = nullptr;
}

} // namespace ostrevane
