/*
 * Builds a padded, top-aligned column over a RoundedPanel of radius 12, and picks the panel's fill
 * and border from an optional tint.
 */
#include "ui/Card.h"

#include "ui/Theme.h"

#include <QVBoxLayout>

#include <cmath>

namespace ostrevane {

Card::Card(qreal padding, std::optional<QColor> tint, QWidget* parent) : RoundedPanel(12, {}, {}, parent)
{
    // Layout margins are whole pixels, so the padding is rounded, e.g. 14.5 becomes 15 on every
    // side.
    const int inset = int(std::lround(padding));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setTint(tint);
}

void Card::addContent(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    m_layout->addWidget(widget, stretch, alignment);
}

void Card::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    // A tint gives a 7 % fill and a 28 % border of that colour; without one the primary tone at 4
    // % and 8 % is used.
    if (tint)
        setColors(Theme::withOpacity(*tint, 0.07), Theme::withOpacity(*tint, 0.28));
    else
        setColors(Tone::primary(0.04), Tone::primary(0.08));
}

} // namespace ostrevane
