/*
 * Builds a cue's column of three parts: a dimmed quoted prompt, the main text, and the script
 * inside a faint rounded block with a 2-pixel accent bar. The constructor lays them out once and
 * setSuggestion fills them, hiding the prompt and the script block when their text is missing or
 * empty, so one block can be reused for each new suggestion.
 */
#include "ui/CueTextBlock.h"

#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

const QString kOpenQuote = QStringLiteral("\u201C");
const QString kCloseQuote = QStringLiteral("\u201D");

// Every label wraps and sits top-left; the Minimum vertical policy keeps it from being squeezed
// below its wrapped text's height.
PlainLabel* cueLabel(const QFont& font, qreal whiteOpacity, bool selectable, QWidget* parent)
{
    auto* label = new PlainLabel({}, font, Theme::white(whiteOpacity), parent,
                                 {.wrap = true, .alignment = Qt::AlignLeft | Qt::AlignTop});
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                              : Qt::NoTextInteraction);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

CueTextBlock::CueTextBlock(const Suggestion& suggestion, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The prompt is not selectable; the text and the script are.
    m_prompt = cueLabel(Fonts::make(11.5, Fonts::Regular, FontDesign::Default, true), 0.5, false, this);
    m_text = cueLabel(Fonts::make(13.5, Fonts::Medium), 0.96, true, this);
    m_text->setObjectName(QStringLiteral("cueText"));

    m_scriptBlock = new RoundedPanel(8, Theme::white(0.045), {}, this);
    auto* row = new QHBoxLayout(m_scriptBlock);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(9);
    // Radius 1 on a 2-pixel-wide panel rounds the bar's ends.
    m_accent = new RoundedPanel(1, {}, {}, m_scriptBlock);
    m_accent->setFixedWidth(2);
    m_script = cueLabel(Fonts::make(12.5, Fonts::Regular, FontDesign::Default, true), 0.74, true, m_scriptBlock);
    row->addWidget(m_accent);
    row->addWidget(m_script, 1);

    column->addWidget(m_prompt);
    column->addWidget(m_text);
    column->addWidget(m_scriptBlock);
    setSuggestion(suggestion);
}

void CueTextBlock::setSuggestion(const Suggestion& suggestion)
{
    const bool hasPrompt = suggestion.prompt && !suggestion.prompt->isEmpty();
    // An absent prompt and an empty one both clear and hide the line.
    m_prompt->setText(hasPrompt ? kOpenQuote + *suggestion.prompt + kCloseQuote : QString());
    m_prompt->setVisible(hasPrompt);
    // Skips setText when the text is unchanged, so a repeated update leaves the label untouched.
    if (m_text->text() != suggestion.text)
        m_text->setText(suggestion.text);
    const bool hasScript = suggestion.script && !suggestion.script->isEmpty();
    m_script->setText(hasScript ? kOpenQuote + *suggestion.script + kCloseQuote : QString());
    // The accent colour is set even while the block is hidden, so it is right when a later script
    // shows it.
    m_accent->setColors(Theme::withOpacity(Theme::kindColor(suggestion.kind), 0.7), {});
    m_scriptBlock->setVisible(hasScript);
}

} // namespace ostrevane
