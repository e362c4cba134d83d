/*
 * Builds a widget with a bold white 13 px title above a single-line text field, stacked in a
 * vertical layout with 13 px margins, 8 px spacing and a trailing stretch. It paints a translucent
 * dark rounded rectangle behind them. naturalHeight reads the layout's minimum height so a panel
 * can fit itself to the content.
 */
#include "tests/hud/DemoPanelContent.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrevane::test {

DemoPanelContent::DemoPanelContent(QWidget* parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
{
    auto* title = new QLabel(QStringLiteral("Ostrevane"), this);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPixelSize(13);
    font.setBold(true);
    title->setFont(font);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(palette);
    m_field->setObjectName(QStringLiteral("askField"));
    m_field->setPlaceholderText(QStringLiteral("Ask anything"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(13, 13, 13, 13);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(m_field);
    layout->addStretch();
}

int DemoPanelContent::naturalHeight() const
{
    // The trailing stretch adds nothing to the minimum, so this is the margins, the spacing and
    // the two widgets' minimum heights.
    return layout()->minimumSize().height();
}

void DemoPanelContent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by a quarter pixel so the 0.5 px outline drawn along the path stays inside the widget
    // and is not clipped at its edges.
    card.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 14, 14);
    painter.fillPath(card, QColor::fromRgbF(0.08f, 0.08f, 0.1f, 0.94f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 0.5));
    painter.drawPath(card);
}

} // namespace ostrevane::test
