#pragma once

#include "ui/RoundedPanel.h"

class QLabel;

namespace ostrevane {

class ChipButton;
class ElidedLabel;
class SessionController;
class SymbolLabel;

// Under the HUD's header after a session: "Writing your debrief…" while it is finalized, then "Debrief
// ready" with "Open PDF" once its report exists. Hidden while a session runs and when no report came.
class DebriefCard : public RoundedPanel {
    Q_OBJECT
public:
    enum class State { Hidden, Writing, Ready };

    // `session` outlives the card.
    explicit DebriefCard(const SessionController& session, QWidget* parent = nullptr);

    static State stateOf(const SessionController& session);
    // Shows the session's content, or hides the card.
    void sync();

    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    ElidedLabel* detail() const { return m_detail; }
    ChipButton* openButton() const { return m_open; }

signals:
    // "Open PDF" was pressed.
    void openPDFRequested();

private:
    const SessionController& m_session;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    ElidedLabel* m_detail;
    ChipButton* m_open;
};

} // namespace ostrevane
