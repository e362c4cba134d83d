/*
 * Wraps a StatusChip in a clickable button that shows whether a meeting brief is set. The chip
 * does all the drawing, while the button takes the clicks, the keyboard focus and the hand cursor.
 * setBriefSet switches the chip's icon, text, colour and tooltip through refresh. A palette change
 * reruns refresh so the colour suits a dark or light palette.
 */
#include "control/BriefChip.h"

#include "ui/DarkPalette.h"
#include "ui/StatusChip.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>

namespace ostrevane {

BriefChip::BriefChip(QWidget* parent) : QAbstractButton(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The button follows the chip's width when its text changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_chip = new StatusChip(QString(), QString(), QColor(), false, nullptr, this);
    // The button takes the clicks, the chip only draws.
    m_chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_chip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    refresh();
}

void BriefChip::setBriefSet(bool set)
{
    // Setting the same value again does nothing, which spares a needless relayout.
    if (set == m_set)
        return;
    m_set = set;
    refresh();
}

void BriefChip::refresh()
{
    if (m_set) {
        m_chip->setIcon(QStringLiteral("checkmark.circle.fill"));
        m_chip->setText(QStringLiteral("Brief set"));
        m_chip->setColor(Theme::systemGreen(DarkPalette::isDark(palette())));
        setToolTip(QString());
    } else {
        m_chip->setIcon(QStringLiteral("plus.circle"));
        m_chip->setText(QStringLiteral("Add a brief"));
        m_chip->setColor(DarkPalette::secondary(palette()));
        setToolTip(QStringLiteral("Cues get much sharper when Ostrevane knows the topic, the people and your goal"));
    }
    // The new text can change the chip's width. updateGeometry makes layouts ask sizeHint again.
    updateGeometry();
}

// The button is exactly as large as the chip it wraps.
QSize BriefChip::sizeHint() const
{
    return m_chip->sizeHint();
}

void BriefChip::paintEvent(QPaintEvent*)
{
    // The chip draws itself.
}

void BriefChip::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

} // namespace ostrevane
