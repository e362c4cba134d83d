#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace ostrevane {

class AppState;
class AskBar;
class AudioMeters;
class AutoHeightScroll;
class CapsuleLabel;
class ContentHeightReporter;
class CueList;
class DebriefCard;
class ElidedLabel;
class IdleState;
class LiveCaptionLine;
class RoundedPanel;
class HUDStartStopButton;
class SymbolButton;
class SymbolLabel;
class WrapAnywhereLabel;

// The suggestion HUD's content: a dark card with the header (name, elapsed time and audio meters or the
// "SAVING" badge, the wand and the start/stop button), the debrief card, the cue list or the idle state, and
// at the bottom the toast or live caption, a question's error and the ask field. It shows what AppState
// holds, updating its widgets in place; its own state is only the ask field's text and focus and the cues
// the user opened. It reports the card's natural height for the panel to fit.
class HUDView : public QWidget {
    Q_OBJECT
public:
    HUDView(AppState& state, std::function<void(int heightPx)> onHeightChange, QWidget* parent = nullptr);
    ~HUDView() override;

    // Reads the state again now rather than on the next turn of the event loop.
    void refresh();
    // Sends the ask field's question; the field keeps the text unless the question was taken.
    void submitQuestion();
    // Puts the keyboard focus in the ask field, activating the panel first.
    void focusAskField();

    RoundedPanel* card() const { return m_card; }
    ElidedLabel* nameLabel() const { return m_name; }
    CapsuleLabel* elapsedPill() const { return m_elapsed; }
    CapsuleLabel* statusBadge() const { return m_badge; }
    AudioMeters* audioMeters() const { return m_meters; }
    SymbolButton* wandButton() const { return m_wand; }
    HUDStartStopButton* startStopButton() const { return m_startStop; }
    DebriefCard* debriefCard() const { return m_debrief; }
    IdleState* idleState() const { return m_idle; }
    AutoHeightScroll* cueScroll() const { return m_scroll; }
    CueList* cueList() const { return m_cueList; }
    QWidget* toastRow() const { return m_toast; }
    WrapAnywhereLabel* toastText() const { return m_toastText; }
    SymbolLabel* toastSymbol() const { return m_toastSymbol; }
    LiveCaptionLine* captionLine() const { return m_caption; }
    QLabel* questionError() const { return m_questionError; }
    AskBar* askBar() const { return m_askBar; }
    ContentHeightReporter* heightReporter() const { return m_reporter; }

private:
    QWidget* makeHeader();
    QWidget* makeToastRow();
    void setToastColor(const QColor& color);
    void scheduleRefresh();
    void showQuestionError();
    void onStartStop();

    AppState& m_state;
    bool m_refreshPending = false;
    // The last question sent from here while its answer is awaited, put back if it fails.
    std::optional<QString> m_pendingQuestion;

    RoundedPanel* m_card;
    ElidedLabel* m_name;
    CapsuleLabel* m_elapsed;
    AudioMeters* m_meters;
    CapsuleLabel* m_badge;
    SymbolButton* m_wand;
    HUDStartStopButton* m_startStop;
    DebriefCard* m_debrief;
    IdleState* m_idle;
    AutoHeightScroll* m_scroll;
    CueList* m_cueList;
    QWidget* m_toast;
    WrapAnywhereLabel* m_toastText;
    SymbolLabel* m_toastSymbol;
    LiveCaptionLine* m_caption;
    QLabel* m_questionError;
    AskBar* m_askBar;
    ContentHeightReporter* m_reporter;
};

} // namespace ostrevane
