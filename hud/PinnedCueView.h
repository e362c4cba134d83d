#pragma once

#include "model/SessionModels.h"
#include "platform/Clock.h"
#include "ui/RoundedPanel.h"

#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;

namespace ostrevane {

class AutoHeightScroll;
class ChipButton;
class ContentHeightReporter;
class CueBoard;
class CueTextBlock;
class DesktopServices;
class HUDCircleButton;
class KindPill;
class SessionController;

// The content of a pinned cue's panel: the cue's kind, its text and script, Copy and (for questions
// and moves) Reword. It shows the cue board's pinned value under the id it was made for, so a rewording
// appears in place; without such a value it shows the cue it was made with. Reword is offered while the session
// runs.
class PinnedCueView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kScrollMaxHeightPx = 360;
    static constexpr Milliseconds kCopiedDuration{1500};

    // `cues`, `session`, `clock` and `desktop` outlive the view; the clock times the "Copied" mark.
    PinnedCueView(const Suggestion& initial, CueBoard& cues, const SessionController& session, Clock& clock,
                  DesktopServices& desktop, std::function<void(int heightPx)> onHeightChange,
                  QWidget* parent = nullptr);
    ~PinnedCueView() override;

    // The cue shown now.
    Suggestion current() const;
    QUuid controllerID() const { return m_initial.id; }
    bool copied() const { return m_copied; }

    QWidget* card() const { return m_card; }
    KindPill* kindPill() const { return m_kindPill; }
    CueTextBlock* textBlock() const { return m_textBlock; }
    AutoHeightScroll* scroll() const { return m_scroll; }
    ChipButton* copyChip() const { return m_copyChip; }
    ChipButton* rewordChip() const { return m_rewordChip; }
    HUDCircleButton* closeButton() const { return m_closeButton; }

private:
    void refresh();
    void copy();

    Suggestion m_initial;
    CueBoard& m_cues;
    const SessionController& m_session;
    DesktopServices& m_desktop;
    bool m_copied = false;
    SingleShotTimer m_copiedTimer;

    RoundedPanel* m_card;
    KindPill* m_kindPill;
    HUDCircleButton* m_closeButton;
    AutoHeightScroll* m_scroll;
    CueTextBlock* m_textBlock;
    ChipButton* m_copyChip;
    ChipButton* m_rewordChip;
    ContentHeightReporter* m_heightReporter;
};

} // namespace ostrevane
