/*
 * Builds a rounded card that shows a symbol, a title and a one-line detail beside an "Open PDF"
 * chip, and maps a session's state to what the card shows. stateOf reads the session's flags in a
 * fixed order. sync applies the result: it hides the card, or switches between the writing look
 * and the ready look. The constructor calls sync once. The card holds only a reference to the
 * session and connects to none of its signals, so any later sync must be called by whoever sees
 * the session change.
 */
#include "hud/DebriefCard.h"

#include "core/SessionController.h"
#include "ui/ChipButton.h"
#include "ui/ElidedLabel.h"
#include "ui/Fonts.h"
#include "ui/PlainLabel.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {

DebriefCard::DebriefCard(const SessionController& session, QWidget* parent)
    : RoundedPanel(10, Theme::white(0.045), Theme::white(0.07), parent), m_session(session)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    m_symbol = new SymbolLabel(QStringLiteral("hourglass"), 12 * Theme::kSymbolScale, Theme::sky(), this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new PlainLabel(QString(), Fonts::make(12, Fonts::Semibold), Theme::white(0.92), this);
    m_detail = new ElidedLabel(Fonts::make(10.5), Theme::white(0.5), Qt::ElideRight, this);
    // Ignored across lets the layout give the detail less than its text width, so a long line is
    // elided instead of widening the card.
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    m_open = new ChipButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF"), Theme::mint(),
                            ChipButton::Style::HUD, this);
    m_open->setProminent(true);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addSpacing(4);
    row->addWidget(m_open, 0, Qt::AlignVCenter);
    connect(m_open, &QAbstractButton::clicked, this, &DebriefCard::openPDFRequested);
    sync();
}

// The order decides overlaps: a running session hides the card even if a PDF from an earlier
// session is saved, and finalizing shows "writing" even while an older PDF exists.
DebriefCard::State DebriefCard::stateOf(const SessionController& session)
{
    if (session.isRunning())
        return State::Hidden;
    if (session.isFinalizing())
        return State::Writing;
    if (session.lastSavedPDF())
        return State::Ready;
    return State::Hidden;
}

void DebriefCard::sync()
{
    const State state = stateOf(m_session);
    setVisible(state != State::Hidden);
    // The children are left as they were when hidden, so the next non-hidden sync must set all of
    // them.
    if (state == State::Hidden)
        return;
    const bool ready = state == State::Ready;
    m_symbol->setSymbol(ready ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("hourglass"));
    m_symbol->setColor(ready ? Theme::mint() : Theme::sky());
    m_title->setText(ready ? QStringLiteral("Debrief ready") : QStringLiteral("Writing your debrief…"));
    m_detail->setText(ready ? QStringLiteral("Verdict, key moments and what you could've pushed on.")
                            : QStringLiteral("Summary + PDF, usually 10–20 seconds."));
    // Only the ready state offers the button; while writing, the row is symbol and texts alone.
    m_open->setVisible(ready);
}

} // namespace ostrevane
