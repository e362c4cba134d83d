/*
 * Stacks a semibold plain-text title over a smaller Markdown help label in a margin-free column.
 * Links in the help are re-emitted as this widget's own signal. The help text is recoloured from
 * the widget's palette when it is built and after each palette change.
 */
#include "ui/FieldLabel.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {

FieldLabel::FieldLabel(const QString& title, const QString& help, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Fonts::make(12, Fonts::Semibold));
    m_title->setText(title);
    m_help = new QLabel(this);
    m_help->setTextFormat(Qt::MarkdownText);
    m_help->setWordWrap(true);
    m_help->setFont(Fonts::make(11));
    // Links are handed to the owner; nothing opens on its own.
    m_help->setOpenExternalLinks(false);
    m_help->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Signal-to-signal forwarding lets the owner connect to FieldLabel rather than to the inner
    // label.
    connect(m_help, &QLabel::linkActivated, this, &FieldLabel::linkActivated);
    column->addWidget(m_title);
    column->addWidget(m_help);
    // The Maximum vertical policy keeps the field from growing taller than its hint inside a form.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setHelp(help);
    applyColors();
}

void FieldLabel::setTitle(const QString& title)
{
    m_title->setText(title);
}

void FieldLabel::setHelp(const QString& help)
{
    m_help->setText(help);
    // A hidden help label is skipped by the column, so the 2-pixel spacing above it goes too.
    m_help->setVisible(!help.isEmpty());
}

void FieldLabel::applyColors()
{
    QPalette palette = m_help->palette();
    // The colour comes from this widget's palette, while the help label's own palette is the base,
    // so its other roles stay as they are.
    const QColor secondary = DarkPalette::secondary(this->palette());
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    m_help->setPalette(palette);
}

void FieldLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

} // namespace ostrevane
