#pragma once

#include "model/SessionModels.h"
#include "ui/RoundedPanel.h"

#include <QWidget>

class QLabel;

namespace ostrevane {

// A cue's text: the quoted question line (answers only), the text (selectable) and the quoted
// script on a faint block with an accent bar in the kind's colour. Wraps, never truncates, and
// reports its height for a width.
class CueTextBlock : public QWidget {
    Q_OBJECT
public:
    explicit CueTextBlock(const Suggestion& suggestion = {}, QWidget* parent = nullptr);

    void setSuggestion(const Suggestion& suggestion);

    QLabel* promptLabel() const { return m_prompt; }
    QLabel* textLabel() const { return m_text; }
    QWidget* scriptBlock() const { return m_scriptBlock; }
    QLabel* scriptLabel() const { return m_script; }
    QWidget* accentBar() const { return m_accent; }

private:
    QLabel* m_prompt;
    QLabel* m_text;
    RoundedPanel* m_scriptBlock;
    RoundedPanel* m_accent;
    QLabel* m_script;
};

} // namespace ostrevane
