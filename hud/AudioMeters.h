#pragma once

#include <QWidget>

namespace ostrevane {

class LevelBars;
class LiveActivity;
class PlainLabel;
class WarningChip;

// The header's two level meters, "ME" for the microphone and "THEM" for the meeting audio, or a warning
// chip in place of a source that is not being captured. The bars follow LiveActivity on their own; a level
// change repaints the bars and nothing else.
class AudioMeters : public QWidget {
    Q_OBJECT
public:
    static const QString kMicOffTooltip;
    static const QString kNoCallAudioTooltip;

    explicit AudioMeters(LiveActivity& live, QWidget* parent = nullptr);

    void setCapture(bool micActive, bool micPending, bool systemActive);

    QWidget* micMeter() const { return m_micMeter; }
    QWidget* systemMeter() const { return m_systemMeter; }
    WarningChip* micChip() const { return m_micChip; }
    WarningChip* systemChip() const { return m_systemChip; }
    LevelBars* micBars() const { return m_micBars; }
    LevelBars* systemBars() const { return m_systemBars; }
    PlainLabel* micTag() const { return m_micTag; }

private:
    QWidget* m_micMeter;
    PlainLabel* m_micTag;
    LevelBars* m_micBars;
    WarningChip* m_micChip;
    QWidget* m_systemMeter;
    LevelBars* m_systemBars;
    WarningChip* m_systemChip;
};

} // namespace ostrevane
