/*
 * A plain-text QLabel whose colour comes from a Tone. applyTone writes the resolved colour into
 * the label's own palette, and changeEvent applies a palette-following tone again whenever the
 * label's palette or parent changes.
 */
#include "ui/PlainLabel.h"

#include <QApplication>
#include <QEvent>

namespace ostrevane {

PlainLabel::PlainLabel(const QString& text, const QFont& font, const Tone& tone, QWidget* parent,
                       PlainLabelOptions options)
    : QLabel(parent), m_tone(tone)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    setWordWrap(options.wrap);
    setAlignment(options.alignment);
    if (options.selectable) {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setCursor(Qt::IBeamCursor);
    }
    applyTone();
}

void PlainLabel::setTone(const Tone& tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    applyTone();
}

void PlainLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (m_tone.followsPalette() && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange))
        applyTone();
}

void PlainLabel::applyTone()
{
    // m_applying stops re-entry: setPalette sends a PaletteChange that comes back here through
    // changeEvent.
    if (m_tone.isNone() || m_applying)
        return;
    QPalette own = palette();
    if (m_tone.followsPalette()) {
        // The container's palette, not the label's own, whose text colour is the tone already.
        const QColor color = m_tone.resolve(parentWidget() ? parentWidget()->palette() : QApplication::palette());
        // setPalette is skipped when both groups already hold the colour, so a palette change that
        // leaves the tone as it is starts no further round of change events.
        if (own.color(QPalette::Active, QPalette::WindowText) == color
            && own.color(QPalette::Inactive, QPalette::WindowText) == color)
            return;
        // Only Active and Inactive are set, so the Disabled group keeps the palette's own look.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            own.setColor(group, QPalette::WindowText, color);
            own.setColor(group, QPalette::Text, color);
        }
    } else {
        // A fixed tone resolves against the label's own palette and sets every colour group at
        // once.
        const QColor color = m_tone.resolve(own);
        own.setColor(QPalette::WindowText, color);
        own.setColor(QPalette::Text, color);
    }
    m_applying = true;
    setPalette(own);
    m_applying = false;
}

} // namespace ostrevane
