#include "ui/MovingColumn.h"

#include "ui/Motion.h"

#include <QRegion>
#include <QSpacerItem>
#include <QVariantAnimation>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ostrevane {

namespace {

int between(int from, int to, qreal progress)
{
    return from + int(std::lround((to - from) * progress));
}

} // namespace

// A row of the column: laid out like any widget, and while it moves drawn in its room between where it
// stood and its place. A layout pass during the move changes its place, not where the move has it.
class MovingColumn::Row final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    void setGeometry(const QRect& rect) override
    {
        m_rect = rect;
        apply();
    }
    // Where the layout puts it.
    QRect place() const { return m_rect; }
    void startFrom(const QRect& from)
    {
        m_from = from;
        m_progress = 0;
        apply();
    }
    void setProgress(qreal progress)
    {
        m_progress = progress;
        apply();
    }
    void settle()
    {
        m_from.reset();
        apply();
    }
    // Its room now: its place, or on its way there.
    QRect room() const { return m_from ? roomAt(*m_from, m_rect, m_progress) : m_rect; }

private:
    void apply()
    {
        if (!m_rect.isValid())
            return;
        const QRect now = room();
        QWidgetItem::setGeometry(QRect(QPoint(m_rect.x(), now.y()), m_rect.size()));
        if (QWidget* shown = widget())
            showRoom(shown, shown->geometry(), now.height());
    }

    QRect m_rect;
    std::optional<QRect> m_from;
    qreal m_progress = 1;
};

MovingColumn::MovingColumn(QWidget* parent) : QVBoxLayout(parent)
{
    // Room the rows do not need (the column held at its extent while rows move) stays below them, empty.
    m_stretch = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    QVBoxLayout::addItem(m_stretch);
    setStretch(0, 1);
}

MovingColumn::~MovingColumn()
{
    // Rows still going are children of the column's widget and go with it.
    stopRun();
}

QRect MovingColumn::roomAt(const QRect& from, const QRect& to, qreal progress)
{
    return QRect(to.x(), between(from.y(), to.y(), progress), to.width(),
                 std::max(0, between(from.height(), to.height(), progress)));
}

void MovingColumn::showRoom(QWidget* widget, const QRect& frame, int roomHeight)
{
    if (roomHeight >= frame.height()) {
        if (!widget->mask().isEmpty())
            widget->clearMask();
        return;
    }
    // An empty region would mean no mask at all: a room of nothing is a region outside the widget.
    const QRegion room = roomHeight > 0 ? QRegion(0, 0, frame.width(), roomHeight) : QRegion(-1, -1, 1, 1);
    if (widget->mask() != room)
        widget->setMask(room);
}

MovingColumn::Row* MovingColumn::rowOf(const QWidget* widget) const
{
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        if (item->widget() == widget)
            return dynamic_cast<Row*>(item);
    }
    return nullptr;
}

void MovingColumn::keepStretchLast()
{
    const int at = indexOf(m_stretch);
    if (at == count() - 1)
        return;
    takeAt(at);
    QVBoxLayout::addItem(m_stretch);
    setStretch(count() - 1, 1);
}

void MovingColumn::placeRows(const QList<QWidget*>& rows, int first)
{
    // Indexes count the items the owner added, not the room below them.
    keepStretchLast();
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
    keepStretchLast();
}

QPoint MovingColumn::placeOf(const QWidget* widget) const
{
    if (const Row* row = rowOf(widget))
        return row->place().topLeft();
    return {};
}

QRect MovingColumn::shownRect(const QWidget* widget) const
{
    if (const Row* row = rowOf(widget)) {
        const QRect room = row->room();
        return QRect(room.topLeft(), QSize(room.width(), std::min(room.height(), widget->height())));
    }
    for (const Leaving& leaving : m_leaving) {
        if (leaving.widget == widget) {
            const QRect room = roomAt(leaving.from, leaving.to, m_progress);
            return QRect(room.topLeft(), QSize(room.width(), std::min(room.height(), leaving.fullHeight)));
        }
    }
    return widget ? widget->geometry() : QRect();
}

QList<QWidget*> MovingColumn::leavingRows() const
{
    QList<QWidget*> widgets;
    for (const Leaving& leaving : m_leaving) {
        if (leaving.widget)
            widgets.append(leaving.widget);
    }
    return widgets;
}

bool MovingColumn::isGliding() const
{
    return !m_moving.empty() || !m_leaving.empty();
}

void MovingColumn::notePlaces()
{
    m_noted.clear();
    int extent = 0;
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        QWidget* widget = item->widget();
        if (!widget || widget->isHidden())
            continue;
        if (dynamic_cast<Row*>(item)) {
            const QRect shown = shownRect(widget);
            m_noted.insert(widget, shown);
            extent = std::max(extent, shown.y() + shown.height());
        } else {
            extent = std::max(extent, widget->geometry().y() + widget->height());
        }
    }
    // Rows still going from a glide under way go on from where they are.
    for (Leaving& leaving : m_leaving) {
        leaving.from = roomAt(leaving.from, leaving.to, m_progress);
        extent = std::max(extent, leaving.from.y() + leaving.from.height());
    }
    m_holdHeight = extent > 0 ? extent + contentsMargins().bottom() : 0;
}

void MovingColumn::leave(QWidget* widget, std::function<void()> done)
{
    if (!widget)
        return;
    const auto noted = m_noted.constFind(widget);
    const bool row = rowOf(widget) != nullptr;
    if (row)
        removeWidget(widget);
    if (!row || noted == m_noted.cend()) {
        if (done)
            done();
        return;
    }
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_leaving.push_back(Leaving{widget, *noted, *noted, widget->height(), std::move(done)});
}

void MovingColumn::glide(int designMs, const QEasingCurve& curve)
{
    const QHash<const QWidget*, QRect> noted = std::exchange(m_noted, {});
    // A glide under way is taken over: its rows were noted where they stood.
    stopRun();
    m_moving.clear();
    m_growing = false;
    keepStretchLast();

    QWidget* host = parentWidget();
    const bool moving = Motion::durationMs(designMs) > 0 && host && host->isVisible() && !noted.isEmpty();
    if (!moving) {
        // The owner measures the column after this call: nothing to tell it.
        settle(false);
        return;
    }

    // The new places now, rather than on the layout's later turn, and in room enough for the extent the column
    // keeps while the rows move (a column squeezed into its old height would place them wrong), so that the
    // first frame already has them.
    const int width = host->width();
    const int height = hasHeightForWidth() ? totalHeightForWidth(width) : totalSizeHint().height();
    if (host->height() < height)
        host->resize(width, height);
    invalidate();
    activate();
    // Rows a glide under way was moving start again from where they were noted, or stand at their places.
    for (int i = 0; i < count(); ++i) {
        if (auto* row = dynamic_cast<Row*>(itemAt(i)))
            row->settle();
    }

    // Every row in one order, from the top down in the old places and in the new: a row that stays keeps its
    // order, one that comes enters just above the next row that stood before, one that goes leaves just
    // above the next row that stands after. With the order the same at both ends and no two rooms
    // overlapping at either, no two overlap on the way.
    struct Entry {
        Row* row = nullptr;
        Leaving* leaving = nullptr;
        std::optional<QRect> from;
        std::optional<QRect> to;
    };
    std::vector<Leaving*> going;
    for (Leaving& leaving : m_leaving) {
        if (leaving.widget)
            going.push_back(&leaving);
    }
    std::stable_sort(going.begin(), going.end(),
                     [](const Leaving* a, const Leaving* b) { return a->from.y() < b->from.y(); });
    std::vector<Entry> order;
    std::size_t next = 0;
    for (int i = 0; i < count(); ++i) {
        auto* row = dynamic_cast<Row*>(itemAt(i));
        if (!row || row->widget()->isHidden())
            continue;
        const auto from = noted.constFind(row->widget());
        if (from == noted.cend()) {
            order.push_back(Entry{row, nullptr, std::nullopt, row->place()});
            continue;
        }
        for (; next < going.size() && going[next]->from.y() < from->y(); ++next)
            order.push_back(Entry{nullptr, going[next], going[next]->from, std::nullopt});
        order.push_back(Entry{row, nullptr, *from, row->place()});
    }
    for (; next < going.size(); ++next)
        order.push_back(Entry{nullptr, going[next], going[next]->from, std::nullopt});
    const auto edge = [&](std::size_t at, bool old) -> std::optional<int> {
        // The top of the next row below `at` with a real place at that end, else the bottom of the last above: a room
        // that opens or closes below every other row takes the spacing above it along, so that the column's end
        // follows its rows from where it stood to where it comes to rest.
        for (std::size_t i = at + 1; i < order.size(); ++i) {
            const std::optional<QRect>& rect = old ? order[i].from : order[i].to;
            if (rect)
                return rect->y();
        }
        for (std::size_t i = at; i-- > 0;) {
            const std::optional<QRect>& rect = old ? order[i].from : order[i].to;
            if (rect)
                return rect->y() + rect->height();
        }
        return std::nullopt;
    };
    std::vector<QRect> froms(order.size());
    std::vector<QRect> tos(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Entry& entry = order[i];
        if (entry.from) {
            froms[i] = *entry.from;
        } else {
            const QRect& to = *entry.to;
            froms[i] = QRect(to.x(), edge(i, true).value_or(to.y()), to.width(), 0);
        }
        if (entry.to) {
            tos[i] = *entry.to;
        } else {
            const QRect& from = *entry.from;
            tos[i] = QRect(from.x(), edge(i, false).value_or(from.y()), from.width(), 0);
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].row) {
            order[i].row->startFrom(froms[i]);
            m_moving.emplace_back(order[i].row->widget());
        } else {
            order[i].leaving->from = froms[i];
            order[i].leaving->to = tos[i];
        }
    }
    m_progress = 0;
    // From here on a column that grows with its rows asks for the room they reach (its old extent at first); its
    // owner measures it after this call.
    m_growing = static_cast<bool>(m_onGrown);
    m_grownHeight = growingHeight();
    m_run = Motion::run(
        this, designMs, curve, [this](double progress) { step(progress); }, [this] { settle(true); });
}

void MovingColumn::finish()
{
    if (!isGliding())
        return;
    stopRun();
    settle(true);
}

void MovingColumn::step(qreal progress)
{
    m_progress = progress;
    for (const QPointer<QWidget>& widget : m_moving) {
        // A row that left the column meanwhile is no longer its to move.
        if (Row* row = widget ? rowOf(widget) : nullptr)
            row->setProgress(progress);
    }
    for (const Leaving& leaving : m_leaving) {
        if (!leaving.widget)
            continue;
        const QRect room = roomAt(leaving.from, leaving.to, progress);
        const QRect frame(QPoint(leaving.from.x(), room.y()), QSize(leaving.from.width(), leaving.fullHeight));
        leaving.widget->setGeometry(frame);
        showRoom(leaving.widget, frame, room.height());
    }
    if (m_growing) {
        const int height = growingHeight();
        if (height != m_grownHeight) {
            m_grownHeight = height;
            m_onGrown();
        }
    }
}

void MovingColumn::settle(bool notify)
{
    m_run = nullptr;
    m_progress = 1;
    for (const QPointer<QWidget>& widget : std::exchange(m_moving, {})) {
        if (Row* row = widget ? rowOf(widget) : nullptr)
            row->settle();
    }
    for (Leaving& leaving : std::exchange(m_leaving, {})) {
        if (leaving.done)
            leaving.done();
    }
    const bool held = m_holdHeight > 0 || m_growing;
    m_holdHeight = 0;
    m_growing = false;
    m_noted.clear();
    if (held) {
        invalidate();
        if (notify && m_onSettled)
            m_onSettled();
    }
}

void MovingColumn::stopRun()
{
    if (m_run)
        Motion::stop(m_run);
    m_run = nullptr;
}

int MovingColumn::roomsExtent() const
{
    int extent = 0;
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        const QWidget* widget = item->widget();
        if (!widget || widget->isHidden())
            continue;
        const QRect shown = dynamic_cast<Row*>(item) ? shownRect(widget) : widget->geometry();
        extent = std::max(extent, shown.y() + shown.height());
    }
    for (const Leaving& leaving : m_leaving) {
        if (!leaving.widget)
            continue;
        const QRect room = roomAt(leaving.from, leaving.to, m_progress);
        extent = std::max(extent, room.y() + std::min(room.height(), leaving.fullHeight));
    }
    return extent > 0 ? extent + contentsMargins().bottom() : 0;
}

QSize MovingColumn::sizeHint() const
{
    QSize size = QVBoxLayout::sizeHint();
    size.setHeight(m_growing ? growingHeight() : std::max(size.height(), m_holdHeight));
    return size;
}

int MovingColumn::heightForWidth(int width) const
{
    const int height = QVBoxLayout::heightForWidth(width);
    if (height < 0)
        return height;
    return m_growing ? growingHeight() : std::max(height, m_holdHeight);
}

void MovingColumn::setGeometry(const QRect& rect)
{
    // A column that grows with its rows is shorter than their places until they have settled: they are laid out
    // at their places all the same (a column squeezed would place them wrong), and shown as far as they reach.
    QRect laidOut = rect;
    if (m_growing) {
        const int places =
            hasHeightForWidth() ? QVBoxLayout::heightForWidth(rect.width()) : QVBoxLayout::sizeHint().height();
        laidOut.setHeight(std::max(rect.height(), places));
    }
    QVBoxLayout::setGeometry(laidOut);
}

} // namespace ostrevane
