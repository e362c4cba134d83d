#include "hud/DebriefCard.h"

#include "core/AppState.h"
#include "core/SessionController.h"
#include "hud/ElidedLabel.h"
#include "hud/HUDText.h"
#include "ui/ChipButton.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/Fonts.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrevane {

DebriefCard::DebriefCard(AppState& state, QWidget* parent)
    : RoundedBackground(10, white(0.045), white(0.07), 0.5, parent), m_state(state)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    m_symbol = new SymbolLabel(QStringLiteral("hourglass"), 12 * Theme::kSymbolScale, Theme::sky(), this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = makeHUDLabel(QString(), Fonts::make(12, Fonts::Semibold), white(0.92), this);
    m_detail = new ElidedLabel(Fonts::make(10.5), white(0.5), Qt::ElideRight, this);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    m_open = new ChipButton(QStringLiteral("doc.richtext"), QStringLiteral("Open PDF"), Theme::mint(), true, this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addSpacing(4);
    row->addWidget(m_open, 0, Qt::AlignVCenter);
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        const QPointer<DebriefCard> self(this);
        m_state.openLastPDF([self](const QString& path) {
            if (self)
                FileNotOpenedNotice::show(self, path, self->m_state.desktop());
        });
    });
    sync();
}

DebriefCard::State DebriefCard::stateOf(const AppState& state)
{
    const SessionController& session = *state.session();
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
    const State state = stateOf(m_state);
    setVisible(state != State::Hidden);
    if (state == State::Hidden)
        return;
    const bool ready = state == State::Ready;
    m_symbol->setSymbol(ready ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("hourglass"));
    m_symbol->setColor(ready ? Theme::mint() : Theme::sky());
    m_title->setText(ready ? QStringLiteral("Debrief ready") : QStringLiteral("Writing your debrief…"));
    m_detail->setText(ready ? QStringLiteral("Verdict, key moments and what you could've pushed on.")
                            : QStringLiteral("Summary + PDF, usually 10–20 seconds."));
    m_open->setVisible(ready);
}

} // namespace ostrevane
