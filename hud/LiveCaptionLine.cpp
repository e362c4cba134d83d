/*
 * Shows the latest live caption on one row: a placeholder when there is none, else a speaker tag
 * and the caption text. The constructor builds the row, subscribes to the caption's change signal
 * and calls show once, so the current state appears before any change arrives. show rereads the
 * caption from the source every time.
 */
#include "hud/LiveCaptionLine.h"

#include "core/LiveActivity.h"
#include "ui/Bindings.h"
#include "ui/ElidedLabel.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace ostrevane {

LiveCaptionLine::LiveCaptionLine(LiveActivity& live, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(16);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_placeholder = new PlainLabel(QStringLiteral("· · ·"), Fonts::make(11, Fonts::Bold), Theme::white(0.18), this);
    m_tag = new PlainLabel(QString(), Fonts::make(8.5, Fonts::Bold, FontDesign::Monospaced), Theme::sky(), this);
    m_text = new ElidedLabel(Fonts::make(11), Theme::white(0.62), Qt::ElideLeft, this);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(m_placeholder, 0, Qt::AlignVCenter);
    row->addWidget(m_tag, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addStretch(0);
    // The lambda ignores the value it is passed and rereads it through show, so both paths share
    // one drawing routine.
    Bindings::subscribe(&live, this, &LiveActivity::captionChanged, &LiveActivity::caption,
                        [this, source = &live](const OptionalLiveCaption&) { show(*source); });
    show(live);
}

void LiveCaptionLine::show(LiveActivity& live)
{
    const OptionalLiveCaption& caption = live.caption();
    // The placeholder and the tag/text pair are never shown together.
    m_placeholder->setVisible(!caption);
    m_tag->setVisible(caption.has_value());
    m_text->setVisible(caption.has_value());
    if (!caption)
        return;
    const bool me = caption->speaker == Speaker::Me;
    m_tag->setText(me ? QStringLiteral("ME") : QStringLiteral("THEM"));
    m_tag->setTone(me ? Theme::sky() : Theme::orange());
    m_text->setText(caption->text);
    // A caption that is not yet final is drawn dimmer, at 0.42 against 0.62 for a final one.
    m_text->setColor(Theme::white(caption->isFinal ? 0.62 : 0.42));
}

} // namespace ostrevane
