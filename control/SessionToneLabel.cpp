/*
 * Gives a plain-text label the secondary tone of its parent's palette (the application palette
 * when it has no parent) at its extra opacity, and sets that tone again whenever its palette or
 * its parent changes.
 */
#include "control/SessionToneLabel.h"

#include "ui/DarkPalette.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>

namespace ostrevane {

SessionToneLabel::SessionToneLabel(const QString& text, qreal opacity, QWidget* parent)
    : QLabel(text, parent), m_opacity(opacity)
{
    setTextFormat(Qt::PlainText);
    applyTone();
}

QColor SessionToneLabel::toneColor() const
{
    // A label not yet placed in a container takes the application palette; the ParentChange branch
    // below corrects the tone once it is reparented.
    const QPalette source = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    return Theme::withOpacity(DarkPalette::secondary(source), m_opacity);
}

void SessionToneLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTone();
}

void SessionToneLabel::applyTone()
{
    const QColor tone = toneColor();
    // setPalette raises a PaletteChange that comes back through changeEvent; the flag and the
    // equality check keep that from recursing.
    if (m_applying || palette().color(QPalette::WindowText) == tone)
        return;
    m_applying = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, tone);
    own.setColor(QPalette::Text, tone);
    setPalette(own);
    m_applying = false;
}

} // namespace ostrevane
