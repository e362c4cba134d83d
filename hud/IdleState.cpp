/*
 * Shows what the HUD displays when no cue is listed: a symbol, a title, a wrapped hint and a
 * legend of working shortcut keys. sync() recomputes all of it from the session and the settings.
 * titleText and hintText choose their text from the running state, the start hold and a refused
 * start found in the last error. setLegendKeys records which keys work and calls sync() only on
 * change.
 */
#include "hud/IdleState.h"

#include "core/AppSettings.h"
#include "core/SessionController.h"
#include "ui/Fonts.h"
#include "ui/KeyCap.h"
#include "ui/PlainLabel.h"
#include "ui/ShortcutKeys.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrevane {

namespace {

// A key cap followed by a dim label, created as a child of `parent`; the caller adds it to a
// layout.
QWidget* legendItem(const QString& keys, const QString& label, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new KeyCap(keys, KeyCap::Style::HUD, item), 0, Qt::AlignVCenter);
    row->addWidget(new PlainLabel(label, Fonts::make(10), Theme::white(0.4), item), 0, Qt::AlignVCenter);
    return item;
}

} // namespace

// Keeps references to the session and the settings, so both must outlive this widget. sync() at
// the end fills the texts before the first show.
IdleState::IdleState(const SessionController& session, const AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_session(session), m_settings(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(5);
    m_symbol = new SymbolLabel(QStringLiteral("waveform"), 19 * Theme::kSymbolScale, Theme::white(0.3), this);
    m_title = new PlainLabel(QString(), Fonts::make(12.5, Fonts::Semibold), Theme::white(0.85), this);
    m_hint = new PlainLabel(QString(), Fonts::make(11), Theme::white(0.5), this,
                            {.wrap = true, .alignment = Qt::AlignHCenter});
    m_legend = new QWidget(this);
    auto* legendRow = new QHBoxLayout(m_legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(10);
    m_hideItem = legendItem(ShortcutKeys::text(ShortcutKeys::toggleHUD()), QStringLiteral("hide"), m_legend);
    m_askItem = legendItem(ShortcutKeys::text(ShortcutKeys::askAnything()), QStringLiteral("ask"), m_legend);
    legendRow->addWidget(m_hideItem);
    legendRow->addWidget(m_askItem);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addWidget(m_hint);
    column->addWidget(m_legend, 0, Qt::AlignHCenter);
    sync();
}

// Only an error in the session controller's domain with code StartRefused counts; any other error,
// or none, gives nullopt.
std::optional<QString> IdleState::refusedStart() const
{
    const std::optional<Error>& error = m_session.lastError();
    if (!error || error->domain != QLatin1String(SessionController::kErrorDomain)
        || error->code != SessionController::StartRefused)
        return std::nullopt;
    return error->description;
}

QString IdleState::titleText() const
{
    // Running overrides both the hold and any refused start.
    if (m_session.isRunning())
        return QStringLiteral("Listening…");
    const StartHold& hold = m_session.startHold();
    // An active hold's title wins over a refused start.
    if (hold.holds())
        return hold.title();
    // A Start pressed here and refused says so here, not only in the control window.
    if (refusedStart())
        return QStringLiteral("The session didn't start");
    // With no hold and no refusal, the hold's title is still used.
    return hold.title();
}

QString IdleState::hintText() const
{
    // Hint order: the hold's HUD hint, then the refusal text if nothing holds, then the default
    // prompt. Example: a hold without a HUD hint plus a refused start gives the default prompt.
    if (!m_session.isRunning()) {
        const StartHold& hold = m_session.startHold();
        if (std::optional<QString> hint = hold.hudHint())
            return *hint;
        if (const std::optional<QString> refused = refusedStart(); refused && !hold.holds())
            return *refused;
        return QStringLiteral("Press Start before your call.");
    }
    // With Minimal pace, cues are only made on request.
    if (m_settings.suggestionPace() == SuggestionPace::Minimal)
        return QStringLiteral("Cues are manual — press the wand, or ask below.");
    return QStringLiteral("I'll speak up when there's a moment worth catching.");
}

void IdleState::sync()
{
    const bool running = m_session.isRunning();
    m_symbol->setSymbol(running ? QStringLiteral("ear.fill") : QStringLiteral("waveform"));
    m_symbol->setColor(running ? Theme::withOpacity(Theme::mint(), 0.8) : Theme::white(0.3));
    m_title->setText(titleText());
    const QString hint = hintText();
    // An unchanged hint leaves the layout alone.
    if (hint != m_hint->text()) {
        m_hint->setText(hint);
        // A hint of another length wraps onto another number of lines: the column is measured again.
        layout()->invalidate();
        updateGeometry();
    }
    // Only keys that work are named: without X11, or with a combination another program holds, the legend
    // would promise what the key does not do.
    m_hideItem->setVisible(m_hideKey);
    m_askItem->setVisible(m_askKey);
    // The legend is hidden while running, and also when neither key works, so it takes no space.
    m_legend->setVisible(!running && (m_hideKey || m_askKey));
}

void IdleState::setLegendKeys(bool hideKey, bool askKey)
{
    // HUDView calls this on every refresh, so an unchanged pair returns without a sync.
    if (hideKey == m_hideKey && askKey == m_askKey)
        return;
    m_hideKey = hideKey;
    m_askKey = askKey;
    sync();
}

} // namespace ostrevane
