#pragma once

#include "hud/RoundedBackground.h"

class QLabel;

namespace ostrevane {

class AppState;
class ChipButton;
class ElidedLabel;
class SymbolLabel;

// Under the HUD's header after a session: "Writing your debrief…" while it is finalized, then "Debrief
// ready" with "Open PDF" once its report exists. Hidden while a session runs and when no report came.
class DebriefCard : public RoundedBackground {
    Q_OBJECT
public:
    enum class State { Hidden, Writing, Ready };

    explicit DebriefCard(AppState& state, QWidget* parent = nullptr);

    static State stateOf(const AppState& state);
    // Shows the state's content, or hides the card.
    void sync();

    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    ElidedLabel* detail() const { return m_detail; }
    ChipButton* openButton() const { return m_open; }

private:
    AppState& m_state;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    ElidedLabel* m_detail;
    ChipButton* m_open;
};

} // namespace ostrevane
