#pragma once

#include <QList>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <vector>

namespace ostrevane {

class Clock;
class CollapsedCueRow;
class CueBoard;
class CueCard;
class CueListModel;
class MovingColumn;
class SessionController;

// The HUD's live cues, newest first: at most the newest eight, the newest as a full card, older ones folded
// to one-line rows unless the user opened them, and a "Thinking…" row above them while a typed question is
// answered. Rows keep their widget, keyed by cue id, as they move down the list. When the cues shown change
// (0.18 s, ease-out): a row that comes fades in as its room opens, a row that goes fades out as its room
// closes where it stood, a row that turns into the other kind (the newest card folding as a newer cue
// arrives) goes while its new form comes, and the rows that stay move from their old places to their new
// ones; no row is drawn over another on the way (see MovingColumn). Opening or folding a row swaps it at once.
// The "Thinking…" row comes and goes at once on its own, and goes like a cue's row when its answer takes its
// place. A list that was not on screen (the idle state stood in its place) shows its rows at once.
class CueList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownCues = 8;

    // `suggestions`, `cues`, `session` and `clock` outlive the list.
    CueList(const CueListModel& suggestions, CueBoard& cues, const SessionController& session, const Clock& clock,
            QWidget* parent = nullptr);

    // Brings the rows in line with the state; widgets of rows that left are deleted later.
    void sync();
    // Reads every row's age again ("just now", "12s ago"), nothing else.
    void refreshAges();

    // The cues the user opened; never pruned, it lives as long as this list.
    const QSet<QUuid>& expandedIDs() const { return m_expandedIDs; }
    void expandCue(const QUuid& id);
    void collapseCue(const QUuid& id);

    QWidget* thinkingRow() const { return m_thinking; }
    // The row widgets in list order (CueCard or CollapsedCueRow).
    QList<QWidget*> rows() const;
    // The column the rows are laid out in (rows on their way out are no longer in it).
    const MovingColumn* column() const { return m_layout; }

signals:
    // The rows have settled after a change: the list's height now follows its rows alone (while they move it
    // keeps its height from before the change, and grows as far as they reach).
    void motionSettled();
    // The rows moving after a change have taken the list further down: it is to be measured now, before they
    // are drawn there, so that what stands below the list moves down with them.
    void motionGrew();

private:
    struct Row {
        QUuid id;
        QWidget* widget = nullptr;
        bool full = false;
    };

    Row makeRow(int index, const QUuid& id, bool full);
    // Builds and polishes a hidden card for the next cue on a later turn, so that a cue arriving mid-meeting
    // costs a fill-in rather than the building of a widget tree.
    void scheduleSpareCard();
    // A row whose cue left (or that turned into the other kind): out of the column's order at once; when the
    // list animates it fades out as its room closes, and is deleted once the rows have settled.
    void leave(QWidget* widget, bool animated);

    const CueListModel& m_suggestions;
    CueBoard& m_cues;
    const SessionController& m_session;
    const Clock& m_clock;
    MovingColumn* m_layout;
    QWidget* m_thinking;
    std::vector<Row> m_rows;
    // The ids of the rows shown at the last sync, in order: a change is what the list animates.
    QList<QUuid> m_shownIDs;
    QSet<QUuid> m_expandedIDs;
    CueCard* m_spareCard = nullptr;
    bool m_spareScheduled = false;
};

} // namespace ostrevane
