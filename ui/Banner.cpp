/*
 * Banner lays out a tinted strip: a fixed-width symbol column, a text column with title, message
 * and a hidden actions row, and a round DismissButton at the trailing edge. Colours come from the
 * style through tint() together with the palette's dark flag. applyColors pushes the tint into the
 * symbol and the secondary colour into the message, and runs again on each palette change, while
 * paintEvent draws the tinted background afresh. A click on the dismiss control is forwarded as
 * dismissed().
 */
#include "ui/Banner.h"

#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/Painting.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrevane {
namespace {

// The round dismiss control: an "xmark" over a faint circle that is also its hit area.
class DismissButton : public QAbstractButton {
public:
    explicit DismissButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(kSide, kSide);
        setToolTip(QStringLiteral("Dismiss"));
        setAccessibleName(QStringLiteral("Dismiss"));
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    bool hitButton(const QPoint& pos) const override
    {
        // Only a click within the inscribed circle counts: with kSide 22 the radius is 11, so the
        // corner point (0,0) gives delta (-11,-11), 242 > 121, a miss.
        const QPointF delta = QPointF(pos) - QRectF(rect()).center();
        return delta.x() * delta.x() + delta.y() * delta.y() <= (kSide / 2.0) * (kSide / 2.0);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor primary = DarkPalette::primary(palette());
        Painting::capsule(painter, QRectF(rect()), Theme::withOpacity(primary, 0.06));
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(DarkPalette::secondary(palette()));
        painter.setFont(Icon::font(kIconPx));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, Icon::text(QStringLiteral("xmark")));
    }

private:
    static constexpr qreal kIconPx = 9 * Theme::kSymbolScale;
    static constexpr int kSide = 22; // the symbol with 5 of padding on all sides
};

} // namespace

QColor Banner::tint(Style style, bool dark)
{
    switch (style) {
    case Style::Info: return Theme::systemBlue(dark);
    case Style::Success: return Theme::systemGreen(dark);
    case Style::Warning: return Theme::systemOrange(dark);
    case Style::Error: return Theme::systemRed(dark);
    }
    // Reached only for a value outside the four enumerators, which falls back to blue.
    return Theme::systemBlue(dark);
}

Banner::Banner(Style style, const QString& icon, const QString& title, const QString& message, bool dismissable,
               QWidget* parent)
    : QWidget(parent), m_style(style)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    auto* symbolColumn = new QWidget(this);
    symbolColumn->setFixedWidth(18);
    auto* symbolLayout = new QVBoxLayout(symbolColumn);
    // The 1 px top margin lowers the symbol slightly; the stretch below keeps it at the top when
    // the text wraps onto more lines.
    symbolLayout->setContentsMargins(0, 1, 0, 0);
    m_symbol = new SymbolLabel(icon, 14 * Theme::kSymbolScale, {}, symbolColumn);
    symbolLayout->addWidget(m_symbol, 0, Qt::AlignHCenter | Qt::AlignTop);
    symbolLayout->addStretch();

    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(3);
    textColumn->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Fonts::make(12.5, Fonts::Semibold));
    m_title->setText(title);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(Fonts::make(11.5));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_actions = new QWidget(this);
    m_actionsRow = new QHBoxLayout(m_actions);
    m_actionsRow->setContentsMargins(0, 4, 0, 0);
    m_actionsRow->setSpacing(8);
    // This stretch stays last so actions line up at the leading edge; addAction inserts before it.
    m_actionsRow->addStretch();
    m_actions->hide();
    textColumn->addWidget(m_title);
    textColumn->addWidget(m_message);
    textColumn->addWidget(m_actions);

    m_dismiss = new DismissButton(this);
    // m_dismiss is stored as a QWidget*, so the cast is needed to reach the clicked signal.
    connect(static_cast<QAbstractButton*>(m_dismiss), &QAbstractButton::clicked, this, &Banner::dismissed);

    row->addWidget(symbolColumn, 0, Qt::AlignTop);
    row->addLayout(textColumn, 1);
    row->addSpacing(4);
    row->addWidget(m_dismiss, 0, Qt::AlignTop);

    // Maximum vertically keeps the banner from growing past its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // These setters run after every widget exists, because they and applyColors dereference
    // m_message, m_dismiss and m_symbol.
    setMessage(message);
    setDismissable(dismissable);
    applyColors();
}

void Banner::setStyle(Style style)
{
    m_style = style;
    applyColors();
    update();
}

void Banner::setTitle(const QString& title)
{
    m_title->setText(title);
}

void Banner::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void Banner::setDismissable(bool dismissable)
{
    m_dismiss->setVisible(dismissable);
}

bool Banner::isDismissable() const
{
    // isHidden reports the setting even while the banner itself is not shown, where isVisible
    // would be false.
    return !m_dismiss->isHidden();
}

void Banner::addAction(QWidget* action)
{
    // count() - 1 is the stretch's index, so each action lands after the earlier ones and before
    // the stretch.
    m_actionsRow->insertWidget(m_actionsRow->count() - 1, action);
    m_actions->show();
}

QColor Banner::tintColor() const
{
    return tint(m_style, DarkPalette::isDark(palette()));
}

void Banner::applyColors()
{
    m_symbol->setColor(tintColor());
    QPalette secondary = m_message->palette();
    const QColor color = DarkPalette::secondary(palette());
    // Both roles are set so the secondary colour applies whichever role the label paints its text
    // with.
    secondary.setColor(QPalette::WindowText, color);
    secondary.setColor(QPalette::Text, color);
    m_message->setPalette(secondary);
}

void Banner::changeEvent(QEvent* event)
{
    // A palette change may switch between dark and light, which changes the tint and the secondary
    // colour.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void Banner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor tintColour = tintColor();
    // Fill at 8% and border at 25% of the tint, with a 10 px corner radius.
    Painting::roundedRect(painter, QRectF(rect()), 10, Theme::withOpacity(tintColour, 0.08),
                          Theme::withOpacity(tintColour, 0.25));
}

} // namespace ostrevane
