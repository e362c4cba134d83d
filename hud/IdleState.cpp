#include "hud/IdleState.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "hud/HUDText.h"
#include "hud/LegendKey.h"
#include "ui/Fonts.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

bool modelFailed(const AppState& state)
{
    return state.settings()->transcriptionMode() == TranscriptionMode::Whisper
        && state.onDeviceModel()->modelStatus().state == ModelStatus::State::Failed;
}

QWidget* legendItem(const QString& keys, const QString& label, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new LegendKey(keys, item), 0, Qt::AlignVCenter);
    row->addWidget(makeHUDLabel(label, Fonts::make(10), white(0.4), item), 0, Qt::AlignVCenter);
    return item;
}

} // namespace

IdleState::IdleState(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(5);
    m_symbol = new SymbolLabel(QStringLiteral("waveform"), 19 * Theme::kSymbolScale, white(0.3), this);
    m_title = makeHUDLabel(QString(), Fonts::make(12.5, Fonts::Semibold), white(0.85), this);
    m_hint = makeHUDLabel(QString(), Fonts::make(11), white(0.5), this);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->setWordWrap(true);
    m_legend = new QWidget(this);
    auto* legendRow = new QHBoxLayout(m_legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(10);
    m_hideItem = legendItem(QStringLiteral("Ctrl⇧Space"), QStringLiteral("hide"), m_legend);
    m_askItem = legendItem(QStringLiteral("Ctrl⇧↩"), QStringLiteral("ask"), m_legend);
    legendRow->addWidget(m_hideItem);
    legendRow->addWidget(m_askItem);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_hint);
    column->addWidget(m_legend, 0, Qt::AlignHCenter);
    sync();
}

QString IdleState::titleFor(const AppState& state)
{
    if (state.session()->isRunning())
        return QStringLiteral("Listening…");
    if (state.canStart())
        return QStringLiteral("Ready when you are");
    // A model that failed to load will not become ready by waiting: say so rather than show progress.
    if (modelFailed(state))
        return QStringLiteral("Offline model failed to load");
    if (state.settings()->transcriptionMode() == TranscriptionMode::Whisper)
        return QStringLiteral("Loading offline model…");
    return QStringLiteral("Ready when you are");
}

QString IdleState::hintFor(const AppState& state)
{
    if (!state.session()->isRunning()) {
        if (!state.canStart() && modelFailed(state) && !state.onDeviceModel()->modelStatus().message.isEmpty())
            return state.onDeviceModel()->modelStatus().message;
        return QStringLiteral("Press Start before your call.");
    }
    if (state.settings()->suggestionPace() == SuggestionPace::Minimal)
        return QStringLiteral("Cues are manual — press the wand, or ask below.");
    return QStringLiteral("I'll speak up when there's a moment worth catching.");
}

void IdleState::sync()
{
    const bool running = m_state.session()->isRunning();
    m_symbol->setSymbol(running ? QStringLiteral("ear.fill") : QStringLiteral("waveform"));
    m_symbol->setColor(running ? Theme::withOpacity(Theme::mint(), 0.8) : white(0.3));
    m_title->setText(titleFor(m_state));
    m_hint->setText(hintFor(m_state));
    // Only keys that work are named: without X11, or with a combination another program holds, the
    // legend would promise what the key does not do.
    const AppState::HotKeys keys = m_state.registeredHotKeys();
    const bool hide = keys.testFlag(AppState::HotKey::ToggleHUD);
    const bool ask = keys.testFlag(AppState::HotKey::Ask);
    m_hideItem->setVisible(hide);
    m_askItem->setVisible(ask);
    m_legend->setVisible(!running && (hide || ask));
}

} // namespace ostrevane
