#pragma once

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

class QSpacerItem;
class QVariantAnimation;

namespace ostrevane {

// A column of rows that move to their new places instead of jumping there. The owner puts its rows in
// order with placeRows; before a change it notes where they stand (notePlaces), takes out the rows that go
// (leave), and after it glide() moves every row from where it stood to the place the layout gives it.
//
// While the rows move, each one has room of its own that never overlaps another's: a row that stays moves
// from its old place to its new one; a row that comes opens its room from nothing where it enters, and a
// row that goes closes its room where it stood; each is shown only as far as its room reaches (the rest of
// it is masked off, not squeezed). Every row's top passes only between its old and new place, and the
// column stays as tall as the taller of its old and new extent until the rows have settled, so that a
// container fitted to it cuts nothing off; then setOnSettled's callback tells the owner that its height
// follows its rows alone again. An owner that measures the column at once when told (setOnGrown) has it follow
// its rows instead: as tall as the rows' rooms reach on the way, growing as they open and shrinking as they close,
// so that what stands below the column follows the rows down and up rather than waiting at the new bottom (or
// at the old one) with an empty band above it.
//
// Rows are moved as widgets (nothing is drawn off screen), a layout pass during a glide keeps them where the
// glide has them, and at the end every row stands exactly where the layout puts it. With motion off
// (Motion's duration scale 0) the rows are at once where the layout puts them and rows that go leave at once.
class MovingColumn : public QVBoxLayout {
public:
    explicit MovingColumn(QWidget* parent = nullptr);
    ~MovingColumn() override;

    // Puts `rows` in this order from index `first` on, adding those not in the column yet (children of its
    // widget). Only rows placed here move; other items (added with addWidget before the rows) are laid out as
    // usual. Room below the rows stays empty.
    void placeRows(const QList<QWidget*>& rows, int first = 0);

    // Remembers where each shown row stands now, as drawn (a row under way is noted where it is), and holds
    // the column at its present extent until the next glide has ended.
    void notePlaces();
    // Takes `widget`, a row, out of the column. When it was noted and the next glide moves the rows, its room
    // closes during that glide and `done` runs when the glide ends; otherwise `done` runs at once (now when
    // its place was not noted, else at the glide). It takes no clicks meanwhile.
    void leave(QWidget* widget, std::function<void()> done);
    // Moves the noted rows from their noted places to their layout places, and opens and closes the rooms of
    // rows that come and go. The notes are used up. A glide under way is taken over from where its rows stand.
    void glide(int designMs, const QEasingCurve& curve);
    // Puts every row at its layout place now, and lets the rows that go leave.
    void finish();
    bool isGliding() const;
    // Where the layout puts `widget` (its place once the glide ends); a null point for a widget not laid out.
    QPoint placeOf(const QWidget* widget) const;
    // The part of `widget` shown now, in the column's widget: its geometry, cut to its room while it moves.
    QRect shownRect(const QWidget* widget) const;
    // Widgets that are going and still shown (rows handed to leave() whose glide runs).
    QList<QWidget*> leavingRows() const;

    // Runs when a glide ends, after which the column's height follows its rows alone.
    void setOnSettled(std::function<void()> onSettled) { m_onSettled = std::move(onSettled); }
    // Has the column follow its rows while they move, growing and shrinking with their rooms, and runs `onGrown` at
    // each step that changed its height: the owner measures it then, before the step is drawn. Without it the column
    // is held at the taller of its old and new extent until the rows have settled.
    void setOnGrown(std::function<void()> onGrown) { m_onGrown = std::move(onGrown); }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    class Row;
    struct Leaving {
        QPointer<QWidget> widget;
        QRect from;
        QRect to;
        int fullHeight = 0;
        std::function<void()> done;
    };
    Row* rowOf(const QWidget* widget) const;
    void step(qreal progress);
    // Ends a glide: every row at its place, the rows that go gone, the column no longer held.
    void settle(bool notify);
    void stopRun();
    void keepStretchLast();
    static QRect roomAt(const QRect& from, const QRect& to, qreal progress);
    // How far down the rows' rooms reach now, with the column's bottom margin (0 with nothing shown).
    int roomsExtent() const;
    // The height the column asks for while its rows move, when it follows them.
    int growingHeight() const { return roomsExtent(); }
    static void showRoom(QWidget* widget, const QRect& frame, int roomHeight);

    QHash<const QWidget*, QRect> m_noted;
    // The column's extent when the places were noted: it stays at least this tall until the glide ends.
    int m_holdHeight = 0;
    std::vector<QPointer<QWidget>> m_moving;
    std::vector<Leaving> m_leaving;
    qreal m_progress = 1;
    QPointer<QVariantAnimation> m_run;
    QSpacerItem* m_stretch = nullptr;
    std::function<void()> m_onSettled;
    std::function<void()> m_onGrown;
    // True while a glide runs in a column that grows with its rows; the height last told to its owner.
    bool m_growing = false;
    int m_grownHeight = 0;
};

} // namespace ostrevane
