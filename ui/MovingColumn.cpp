#include "ui/MovingColumn.h"

#include "ui/Motion.h"

#include <QVariantAnimation>
#include <QWidget>

#include <cmath>
#include <utility>

namespace ostrevane {

MovingColumn::MovingColumn(QWidget* parent) : QVBoxLayout(parent) {}

MovingColumn::~MovingColumn() = default;

void MovingColumn::notePlaces()
{
    m_noted.clear();
    for (int i = 0; i < count(); ++i) {
        QWidget* widget = itemAt(i)->widget();
        if (widget && !widget->isHidden())
            m_noted.insert(widget, widget->pos());
    }
}

void MovingColumn::glide(int designMs, const QEasingCurve& curve)
{
    const QHash<const QWidget*, QPoint> noted = std::exchange(m_noted, {});
    // A glide under way ends where it is: its rows were noted where they stood.
    stopRun();
    for (const Move& move : m_moves) {
        const auto place = m_places.constFind(move.widget.data());
        if (move.widget && place != m_places.cend())
            move.widget->move(*place);
    }
    m_moves.clear();
    m_progress = 1;

    const QWidget* host = parentWidget();
    if (Motion::durationMs(designMs) <= 0 || !host || !host->isVisible())
        return;
    for (int i = 0; i < count(); ++i) {
        QWidget* widget = itemAt(i)->widget();
        const auto from = widget ? noted.constFind(widget) : noted.cend();
        if (from != noted.cend() && !widget->isHidden())
            m_moves.push_back(Move{widget, *from});
    }
    if (m_moves.empty())
        return;
    m_progress = 0;
    // The new places now, rather than on the layout's later turn, so the first frame already has them.
    invalidate();
    activate();
    m_run = Motion::run(this, designMs, curve, [this](double progress) { step(progress); },
                        [this] {
                            m_moves.clear();
                            m_progress = 1;
                        });
}

void MovingColumn::finish()
{
    if (m_moves.empty())
        return;
    stopRun();
    step(1);
    m_moves.clear();
}

void MovingColumn::setGeometry(const QRect& rect)
{
    // Rows under way go back to their places first: the pass leaves a row alone whose place did not change,
    // and must not take the drawn place for the laid-out one.
    for (const Move& move : m_moves) {
        const auto place = m_places.constFind(move.widget.data());
        if (move.widget && place != m_places.cend())
            move.widget->move(*place);
    }
    QVBoxLayout::setGeometry(rect);
    m_places.clear();
    for (int i = 0; i < count(); ++i) {
        if (QWidget* widget = itemAt(i)->widget())
            m_places.insert(widget, widget->pos());
    }
    if (!m_moves.empty())
        step(m_progress);
}

void MovingColumn::step(qreal progress)
{
    m_progress = progress;
    for (const Move& move : m_moves) {
        const auto place = m_places.constFind(move.widget.data());
        // A row that left the column meanwhile is no longer this column's to move.
        if (!move.widget || place == m_places.cend())
            continue;
        const QPointF at = QPointF(move.from) + QPointF(*place - move.from) * progress;
        move.widget->move(QPoint(int(std::lround(at.x())), int(std::lround(at.y()))));
    }
}

void MovingColumn::stopRun()
{
    if (m_run)
        Motion::stop(m_run);
    m_run = nullptr;
}

} // namespace ostrevane
