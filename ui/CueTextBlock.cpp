#include "ui/CueTextBlock.h"

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

const QString kOpenQuote = QStringLiteral("\u201C");
const QString kCloseQuote = QStringLiteral("\u201D");

WrappedText* cueText(const QFont& font, qreal whiteOpacity, qreal lineSpacingPx, bool selectable, QWidget* parent)
{
    auto* text = new WrappedText(parent);
    text->setFont(font);
    text->setColor(Theme::white(whiteOpacity));
    text->setLineSpacing(lineSpacingPx);
    text->setSelectable(selectable);
    return text;
}

} // namespace

CueTextBlock::CueTextBlock(const Suggestion& suggestion, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_prompt = cueText(Fonts::make(11.5, Fonts::Regular, FontDesign::Default, true), 0.5, 0, false, this);
    m_text = cueText(Fonts::make(13.5, Fonts::Medium), 0.96, kTextLineSpacingPx, true, this);
    m_text->setObjectName(QStringLiteral("cueText"));

    m_scriptBlock = new RoundedPanel(8, Theme::white(0.045), {}, this);
    auto* row = new QHBoxLayout(m_scriptBlock);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(9);
    m_accent = new RoundedPanel(1, {}, {}, m_scriptBlock);
    m_accent->setFixedWidth(2);
    m_script = cueText(Fonts::make(12.5, Fonts::Regular, FontDesign::Default, true), 0.74, kScriptLineSpacingPx, true,
                       m_scriptBlock);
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
    m_prompt->setText(hasPrompt ? kOpenQuote + *suggestion.prompt + kCloseQuote : QString());
    m_prompt->setVisible(hasPrompt);
    m_text->setText(suggestion.text);
    const bool hasScript = suggestion.script && !suggestion.script->isEmpty();
    m_script->setText(hasScript ? kOpenQuote + *suggestion.script + kCloseQuote : QString());
    m_accent->setColors(Theme::withOpacity(Theme::kindColor(suggestion.kind), 0.7), {});
    m_scriptBlock->setVisible(hasScript);
}

} // namespace ostrevane
