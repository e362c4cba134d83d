#include "ui/Card.h"

#include "ui/DarkPalette.h"
#include "ui/Painting.h"
#include "ui/RoundedRectCache.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace ostrevane {

Card::Card(qreal padding, std::optional<QColor> tint, QWidget* parent) : QWidget(parent), m_tint(tint)
{
    const int inset = int(std::lround(padding));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(inset, inset, inset, inset);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void Card::addContent(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    m_layout->addWidget(widget, stretch, alignment);
}

void Card::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    update();
}

QColor Card::fillColor() const
{
    return m_tint ? Theme::withOpacity(*m_tint, 0.07) : Theme::withOpacity(DarkPalette::primary(palette()), 0.04);
}

QColor Card::borderColor() const
{
    return m_tint ? Theme::withOpacity(*m_tint, 0.28) : Theme::withOpacity(DarkPalette::primary(palette()), 0.08);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RoundedRectCache::draw(painter, rect(), 12, fillColor(), borderColor());
}

} // namespace ostrevane
