#pragma once

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QVBoxLayout>

#include <vector>

class QVariantAnimation;

namespace ostrevane {

// A column of rows that move to their new places instead of jumping there. The owner puts its rows in
// order with placeRows; before a change it notes where they stand (notePlaces), and after it glide() starts
// each noted row that is still in the column where it stood and moves it to the place the layout gives it,
// over a duration and along a curve. A row is drawn away from its place by moving the widget itself: nothing
// is drawn off screen, a layout pass that changes nothing moves nothing, and at the end every row stands
// exactly where the layout puts it. With motion off (Motion's duration scale 0) the rows are at once where
// the layout puts them.
class MovingColumn : public QVBoxLayout {
public:
    explicit MovingColumn(QWidget* parent = nullptr);
    ~MovingColumn() override;

    // Puts `rows` in this order from index `first` on, adding those not in the column yet (children of its
    // widget). Only rows placed here move; other items (added with addWidget) are laid out as usual.
    void placeRows(const QList<QWidget*>& rows, int first = 0);

    // Remembers where each shown row stands now, as drawn (a row under way is noted where it is).
    void notePlaces();
    // Moves the noted rows from their noted places to their layout places; rows not noted (new ones) are
    // placed at once. The notes are used up. A glide under way is taken over from where its rows stand.
    void glide(int designMs, const QEasingCurve& curve);
    // Puts every row at its layout place now.
    void finish();
    bool isGliding() const { return !m_moves.empty(); }
    // Where the layout puts `widget` (its place once the glide ends); a null point for a widget not laid out.
    QPoint placeOf(const QWidget* widget) const;

private:
    class Row;
    struct Move {
        QPointer<QWidget> widget;
        QPoint from;
    };
    Row* rowOf(const QWidget* widget) const;
    void step(qreal progress);
    void stopRun();

    QHash<const QWidget*, QPoint> m_noted;
    std::vector<Move> m_moves;
    QPointer<QVariantAnimation> m_run;
};

} // namespace ostrevane
