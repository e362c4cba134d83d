#pragma once

#include "model/SessionModels.h"
#include "ui/RoundedPanel.h"

#include <functional>

class QLabel;

namespace ostrevane {

class Clock;
class ElidedLabel;
class KindPill;

// An older cue folded to one line: its kind, its prompt (an answer's question) or text cut at the end, its
// age and a chevron. A click opens it.
class CollapsedCueRow : public RoundedPanel {
    Q_OBJECT
public:
    // `clock` tells the age and outlives the row.
    CollapsedCueRow(const Clock& clock, const Suggestion& suggestion, std::function<void()> onExpand,
                    QWidget* parent = nullptr);

    const Suggestion& suggestion() const { return m_suggestion; }
    void setSuggestion(const Suggestion& suggestion);
    void refresh();
    bool isHovering() const { return m_hovering; }

    ElidedLabel* line() const { return m_line; }
    QLabel* ageLabel() const { return m_age; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    const Clock& m_clock;
    Suggestion m_suggestion;
    std::function<void()> m_onExpand;
    bool m_hovering = false;
    bool m_pressed = false;
    KindPill* m_kind;
    ElidedLabel* m_line;
    QLabel* m_age;
};

} // namespace ostrevane
