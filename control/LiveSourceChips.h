#pragma once

#include <QWidget>

namespace ostrevane {

class LevelBars;
class LiveActivity;
class StatusChip;

// The two capture chips of a running session: the microphone ("ME") and the call audio ("THEM"), each with a
// live level meter unless its source is off. The flags come from the owner; the meters follow `live` itself.
class LiveSourceChips : public QWidget {
    Q_OBJECT

public:
    // `live` must outlive this widget.
    explicit LiveSourceChips(LiveActivity& live, QWidget* parent = nullptr);

    void setCaptureState(bool micActive, bool micPending, bool systemActive);

    StatusChip* micChip() const { return m_mic; }
    StatusChip* callChip() const { return m_call; }

private:
    void refresh();

    LiveActivity& m_live;
    StatusChip* m_mic;
    StatusChip* m_call;
    bool m_micActive = false;
    bool m_micPending = true;
    bool m_systemActive = false;
};

} // namespace ostrevane
