#pragma once

#include "onboarding/DemoScript.h"
#include "platform/Clock.h"

#include <QWidget>

#include <cstddef>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ostrevane {

// The first-run page that plays a scripted meeting: transcript lines arrive under a fixed brief, cues
// come up in a mock HUD (at most three, newest on top) and German translations beside them (at most
// three), the three panes side by side. Each pane is from the start as tall as the script will ever
// need it at its width, so the page neither grows while it plays nor cuts a line. The play starts
// when the page first shows and stops when the page goes; "Replay demo" starts it again from empty
// panes. Waits run on `clock`; items come and go with motion of Qt's animation timer.
class DemoStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxCues = 3;
    static constexpr std::size_t kMaxTranslations = 3;

    explicit DemoStep(Clock& clock, QWidget* parent = nullptr);

    const std::vector<DemoUtterance>& visibleTranscript() const { return m_transcript; }
    const std::vector<DemoCue>& visibleCues() const { return m_cues; }
    const std::vector<DemoTranslation>& visibleTranslations() const { return m_translations; }
    bool isPlaying() const { return m_wait.isActive(); }
    QAbstractButton* replayButton() const { return m_replay; }

    // Stops the play under way, empties the panes and plays the script from its start.
    void startDemo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void clearPanes();
    void playOn();
    void apply(const DemoEvent& event);
    QWidget* makeMeetingCard();
    QWidget* makeHudPane();
    QWidget* makeTranslationPane();
    void addTranscriptRow(const DemoUtterance& line);
    void addCueCard(const DemoCue& cue);
    void addTranslationRow(const DemoTranslation& line);
    void updatePlaceholders();
    // Hidden copies of each pane's content at its fullest moment of the script; the panes never ask
    // for less height than these.
    void makeReserves();

    Clock& m_clock;
    SingleShotTimer m_wait;
    std::size_t m_nextEvent = 0;
    bool m_started = false;

    std::vector<DemoUtterance> m_transcript;
    std::vector<DemoCue> m_cues;
    std::vector<DemoTranslation> m_translations;

    QVBoxLayout* m_transcriptRows = nullptr;
    QVBoxLayout* m_cueCards = nullptr;
    QVBoxLayout* m_translationRows = nullptr;
    QWidget* m_meetingCard = nullptr;
    QWidget* m_hudPane = nullptr;
    QWidget* m_translationPane = nullptr;
    QLabel* m_cuePlaceholder = nullptr;
    QLabel* m_translationPlaceholder = nullptr;
    QAbstractButton* m_replay = nullptr;
};

} // namespace ostrevane
