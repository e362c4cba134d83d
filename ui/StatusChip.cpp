/*
 * Builds a capsule-shaped chip from a horizontal layout that holds a symbol, a one-line label and
 * an optional trailing widget. Its colour is written into the chip's own palette as WindowText and
 * Text, and its children take their colour from that palette. The capsule itself is painted from a
 * fill and a border that depend on the emphasis flag. When the chip is not emphasized, that fill
 * and border come from the parent's palette, because the chip's own palette now carries the chip
 * colour.
 */
#include "ui/StatusChip.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Painting.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ostrevane {

StatusChip::StatusChip(const QString& icon, const QString& text, const QColor& color, bool emphasized,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_color(color), m_emphasized(emphasized)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(9, 5, 9, 5);
    m_row->setSpacing(5);
    // SetFixedSize pins the chip to its layout's size hint, so it grows or shrinks with its text
    // and no outer layout can squeeze it.
    m_row->setSizeConstraint(QLayout::SetFixedSize);
    // A null colour makes the symbol draw in the palette's WindowText, which applyColor sets to
    // the chip colour.
    m_symbol = new SymbolLabel(icon, 10 * Theme::kSymbolScale, {}, this);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(false);
    m_label->setFont(Fonts::make(11, Fonts::Medium));
    m_label->setText(text);
    m_row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_row->addWidget(m_label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // setTrailing returns early when given nullptr, because m_trailing starts as nullptr, so
    // applyColor has to run again below.
    setTrailing(trailing);
    applyColor();
}

void StatusChip::setIcon(const QString& icon)
{
    m_symbol->setSymbol(icon);
}

void StatusChip::setText(const QString& text)
{
    m_label->setText(text);
}

QString StatusChip::text() const
{
    return m_label->text();
}

void StatusChip::setColor(const QColor& color)
{
    m_color = color;
    applyColor();
    update();
}

void StatusChip::setEmphasized(bool emphasized)
{
    m_emphasized = emphasized;
    update();
}

void StatusChip::setTrailing(QWidget* trailing)
{
    // Without this check, passing the current accessory again would schedule it for deletion and
    // then add it back.
    if (m_trailing == trailing)
        return;
    if (m_trailing) {
        m_row->removeWidget(m_trailing);
        // Gone from view at once, not only once the deferred delete runs.
        m_trailing->hide();
        // The chip owns the replaced accessory, so it is destroyed here.
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (m_trailing) {
        // Reparenting hides a widget in Qt, which is why show() follows the addWidget call.
        m_trailing->setParent(this);
        m_row->addWidget(m_trailing, 0, Qt::AlignVCenter);
        m_trailing->show();
    }
    applyColor();
}

void StatusChip::applyColor()
{
    // Starts from the current palette so every role except the two text roles is kept.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, m_color);
    palette.setColor(QPalette::Text, m_color);
    setPalette(palette);
}

QPalette StatusChip::parentPalette() const
{
    // Without a parent, the default application palette is used.
    return parentWidget() ? parentWidget()->palette() : QPalette();
}

QColor StatusChip::fillColor() const
{
    // Withopacity multiplies alpha. An opaque colour therefore gives a fill at alpha 0.13 and a
    // border at 0.3, while an unemphasized chip gets 0.05 and 0.07 of the parent's primary colour.
    return m_emphasized ? Theme::withOpacity(m_color, 0.13) : Theme::withOpacity(DarkPalette::primary(parentPalette()), 0.05);
}

QColor StatusChip::borderColor() const
{
    return m_emphasized ? Theme::withOpacity(m_color, 0.3) : Theme::withOpacity(DarkPalette::primary(parentPalette()), 0.07);
}

void StatusChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Painting::capsule(painter, QRectF(rect()), fillColor(), borderColor());
}

} // namespace ostrevane
