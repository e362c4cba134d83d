#pragma once

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace ostrevane {

class Clock;
class CollapsedCueRow;
class CueBoard;
class CueCard;
class CueListModel;
class SessionController;

// The HUD's live cues, newest first: at most the newest eight, the newest as a full card, older ones folded
// to one-line rows unless the user opened them, and a "Thinking…" row above them while a typed question is
// answered. Rows keep their widget, keyed by cue id, as they move down the list.
class CueList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownCues = 8;

    // `suggestions`, `cues`, `session` and `clock` outlive the list.
    CueList(const CueListModel& suggestions, CueBoard& cues, const SessionController& session, const Clock& clock,
            QWidget* parent = nullptr);

    // Brings the rows in line with the state; widgets of rows that left are deleted later.
    void sync();

    // The cues the user opened; never pruned, it lives as long as this list.
    const QSet<QUuid>& expandedIDs() const { return m_expandedIDs; }
    void expandCue(const QUuid& id);
    void collapseCue(const QUuid& id);

    QWidget* thinkingRow() const { return m_thinking; }
    // The row widgets in list order (CueCard or CollapsedCueRow).
    QList<QWidget*> rows() const;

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
    static void retire(const Row& row);

    const CueListModel& m_suggestions;
    CueBoard& m_cues;
    const SessionController& m_session;
    const Clock& m_clock;
    QVBoxLayout* m_layout;
    QWidget* m_thinking;
    std::vector<Row> m_rows;
    QSet<QUuid> m_expandedIDs;
    CueCard* m_spareCard = nullptr;
    bool m_spareScheduled = false;
};

} // namespace ostrevane
