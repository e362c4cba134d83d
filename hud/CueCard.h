#pragma once

#include "model/SessionModels.h"
#include "ui/RoundedPanel.h"

#include <QPoint>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;

namespace ostrevane {

class ChipButton;
class Clock;
class CueBoard;
class CueTextBlock;
class KindPill;
class SessionController;
class SymbolButton;

// A live cue drawn in full: its kind, age and place in the list, its text and script, and every action on
// it (use or copy, reword, skip, pin, collapse). A click anywhere on the card that is not a drag pins it; a
// drag over its text selects the text instead. The newest card is drawn at full strength with a border in
// its kind's colour; older ones at 78 % until hovered. The actions go to the cue board; rewording is offered while
// the session runs.
class CueCard : public RoundedPanel {
    Q_OBJECT
public:
    // `cues`, `session` and `clock` outlive the card.
    CueCard(CueBoard& cues, const SessionController& session, const Clock& clock, const Suggestion& suggestion,
            QWidget* parent = nullptr);

    const Suggestion& suggestion() const { return m_suggestion; }
    void setSuggestion(const Suggestion& suggestion);
    // "2 of 5", or nothing.
    void setPosition(const std::optional<QString>& position);
    void setLatest(bool latest);
    bool isLatest() const { return m_latest; }
    // With an action, the header shows the collapse button that calls it.
    void setOnCollapse(std::function<void()> onCollapse);
    bool isHovering() const { return m_hovering; }
    // Reads the age, the rewording state and whether a session runs again.
    void refresh();

    QLabel* ageLabel() const { return m_age; }
    QLabel* positionLabel() const { return m_position; }
    SymbolButton* collapseButton() const { return m_collapse; }
    CueTextBlock* textBlock() const { return m_text; }
    ChipButton* copyChip() const { return m_copy; }
    ChipButton* rewordChip() const { return m_reword; }
    ChipButton* skipChip() const { return m_skip; }
    SymbolButton* pinButton() const { return m_pin; }
    qreal shownOpacity() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyKind();
    void applyLook();
    void pressAt(QPoint globalPos);
    void moveTo(QPoint globalPos);
    // Pins unless the pointer was dragged since the press (a drag over the text selects it).
    void releaseAt(QPoint globalPos);
    // The actions run on a copy: the call may end with this card scheduled for deletion.
    void pin();

    CueBoard& m_cues;
    const SessionController& m_session;
    const Clock& m_clock;
    Suggestion m_suggestion;
    std::function<void()> m_onCollapse;
    bool m_latest = false;
    bool m_hovering = false;
    std::optional<QPoint> m_pressGlobal;
    bool m_dragged = false;

    KindPill* m_kind;
    QLabel* m_age;
    QLabel* m_position;
    SymbolButton* m_collapse;
    CueTextBlock* m_text;
    ChipButton* m_copy;
    ChipButton* m_reword;
    ChipButton* m_skip;
    SymbolButton* m_pin;
    QGraphicsOpacityEffect* m_opacity;
};

} // namespace ostrevane
