/*
 * Builds the HUD's question bar and keeps its trailing element and its look in step with the
 * field. textChanged runs updateTrailing, which swaps the send button and the hot-key hint, while
 * an event filter on the field follows focus for applyLook and takes Escape. setAsking and
 * setHotKeyHintShown only adjust what these two already manage.
 */
#include "hud/AskBar.h"

#include "hud/SymbolButton.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/ShortcutKeys.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace ostrevane {

namespace {

// The trailing element looks at the text with spaces and tabs trimmed, nothing else.
bool blankOfSpacesAndTabs(const QString& text)
{
    // Other whitespace, such as a non-breaking space, counts as text and shows the send button.
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    // Empty text is blank too.
    return true;
}

} // namespace

AskBar::AskBar(QWidget* parent) : RoundedPanel(9, Theme::white(0.05), Theme::white(0.07), parent)
{
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(7);
    m_sparkle = new SymbolLabel(QStringLiteral("sparkles"), 10.5 * Theme::kSymbolScale, Theme::white(0.4), this);
    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setFont(Fonts::make(12));
    m_field->setPlaceholderText(QStringLiteral("Ask anything about this conversation…"));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_field->palette();
    // A transparent base lets the panel's own fill show behind the text.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, Theme::white(0.35));
    m_field->setPalette(palette);
    // The filter gives the bar the field's focus changes and key presses.
    m_field->installEventFilter(this);
    m_hint = new PlainLabel(ShortcutKeys::text(ShortcutKeys::askAnything()), Fonts::make(9.5, Fonts::Regular, FontDesign::Monospaced),
                            Theme::white(0.28), this);
    m_send = new SymbolButton(QStringLiteral("arrow.up.circle.fill"), 15, Theme::green(), 0, {}, this);
    row->addWidget(m_sparkle, 0, Qt::AlignVCenter);
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    row->addWidget(m_hint, 0, Qt::AlignVCenter);
    row->addWidget(m_send, 0, Qt::AlignVCenter);

    connect(m_field, &QLineEdit::returnPressed, this, &AskBar::submitRequested);
    connect(m_send, &QAbstractButton::clicked, this, &AskBar::submitRequested);
    connect(m_field, &QLineEdit::textChanged, this, &AskBar::updateTrailing);
    // Run once here so the empty field starts with the hint rather than the button, before any
    // textChanged.
    updateTrailing();
    applyLook();
}

void AskBar::setAsking(bool asking)
{
    m_field->setEnabled(!asking);
    m_send->setEnabled(!asking);
}

void AskBar::setHotKeyHintShown(bool shown)
{
    // An unchanged value returns early, so repeated calls cost nothing.
    if (shown == m_hotKeyHint)
        return;
    m_hotKeyHint = shown;
    updateTrailing();
}

void AskBar::updateTrailing()
{
    const bool blank = blankOfSpacesAndTabs(m_field->text());
    // Return still emits submitRequested on a blank field; only the button is hidden.
    m_hint->setVisible(blank && m_hotKeyHint);
    m_send->setVisible(!blank);
}

void AskBar::applyLook()
{
    setColors(Theme::white(m_focused ? 0.08 : 0.05),
              m_focused ? Theme::withOpacity(Theme::green(), 0.45) : Theme::white(0.07));
    m_sparkle->setColor(m_focused ? Theme::mint() : Theme::white(0.4));
}

bool AskBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            m_focused = event->type() == QEvent::FocusIn;
            applyLook();
            break;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                // Clearing the focus sends FocusOut, which restores the dim look; returning true
                // keeps Escape from the field.
                m_field->clearFocus();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return RoundedPanel::eventFilter(watched, event);
}

} // namespace ostrevane
