#pragma once

#include <QEasingCurve>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QVBoxLayout>

#include <vector>

class QVariantAnimation;

namespace ostrevane {

// A column of rows that move to their new places instead of jumping there. Before the rows change the
// owner notes where they stand (notePlaces); after the change, glide() starts each noted row that is still
// in the column at its old place and moves it to the place the layout gives it, over a duration and along
// a curve. Rows are moved as widgets, nothing is drawn off screen, and at the end every row stands exactly
// where the layout puts it. A layout pass during the move (the column resized, a row opened) aims the rows
// at their new places without a jump. With motion off (Motion's duration scale 0) the rows are at once
// where the layout puts them.
class MovingColumn : public QVBoxLayout {
public:
    explicit MovingColumn(QWidget* parent = nullptr);
    ~MovingColumn() override;

    // Remembers where each shown row stands now, as drawn (a row under way is noted where it is).
    void notePlaces();
    // Moves the noted rows from their noted places to their layout places; rows not noted (new ones) are
    // placed at once. The notes are used up. A glide under way is taken over from where its rows stand.
    void glide(int designMs, const QEasingCurve& curve);
    // Puts every row at its layout place now.
    void finish();
    bool isGliding() const { return !m_moves.empty(); }
    // Where the layout puts `widget` (its place once the glide ends); a null point for a widget not laid out.
    QPoint placeOf(const QWidget* widget) const { return m_places.value(widget); }

    void setGeometry(const QRect& rect) override;

private:
    struct Move {
        QPointer<QWidget> widget;
        QPoint from;
    };
    void step(qreal progress);
    void stopRun();

    QHash<const QWidget*, QPoint> m_noted;
    // Each laid-out row's place, as of the last layout pass.
    QHash<const QWidget*, QPoint> m_places;
    std::vector<Move> m_moves;
    qreal m_progress = 1;
    QPointer<QVariantAnimation> m_run;
};

} // namespace ostrevane
