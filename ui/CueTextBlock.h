#pragma once

#include "model/SessionModels.h"
#include "ui/RoundedPanel.h"
#include "ui/WrappedText.h"

#include <QWidget>

namespace ostrevane {

// A cue's text: the quoted question line (answers only), the text (selectable) and the quoted
// script (selectable) on a faint block with an accent bar in the kind's colour. Wraps, also inside a
// token too long for a line, never truncates, and reports its height for a width. The text's lines
// are 1.5 px further apart than the font's, the script's 2 px.
class CueTextBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kTextLineSpacingPx = 1.5;
    static constexpr qreal kScriptLineSpacingPx = 2;

    explicit CueTextBlock(const Suggestion& suggestion = {}, QWidget* parent = nullptr);

    void setSuggestion(const Suggestion& suggestion);

    WrappedText* promptLabel() const { return m_prompt; }
    WrappedText* textLabel() const { return m_text; }
    QWidget* scriptBlock() const { return m_scriptBlock; }
    WrappedText* scriptLabel() const { return m_script; }
    QWidget* accentBar() const { return m_accent; }

private:
    WrappedText* m_prompt;
    WrappedText* m_text;
    RoundedPanel* m_scriptBlock;
    RoundedPanel* m_accent;
    WrappedText* m_script;
};

} // namespace ostrevane
