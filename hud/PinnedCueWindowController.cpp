/*
 * Owns one pinned cue's floating panel through a QPointer. The constructor sizes, styles and
 * places the panel, hosts a PinnedCueView in it and keeps its stealth mode tied to the setting.
 * Every other method checks the pointer first, so calls after close, or after the panel was
 * deleted elsewhere, do nothing. The destructor closes as well.
 */
#include "hud/PinnedCueWindowController.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/SessionController.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStealth.h"
#include "hud/PinnedCueView.h"
#include "ui/Bindings.h"
#include "ui/Theme.h"

namespace ostrevane {

PinnedCueWindowController::PinnedCueWindowController(const Suggestion& suggestion, AppState& state, QPointF origin,
                                                     DesktopServices& desktop)
    : m_suggestion(suggestion)
{
    const QSizeF size(kWidth, kHeight);
    auto* panel = new FloatingHUDPanel(size);
    m_panel = panel;
    panel->setWindowTitle(QStringLiteral("Pinned cue"));
    panel->setCornerRadius(14);
    panel->setShadow(Theme::withOpacity(Qt::black, 0.55), 22, QPointF(0, 8));
    panel->setCardColor(Theme::hudPanelBackground());
    // The height callback captures a QPointer rather than the raw pointer, so a report that
    // arrives after the panel is gone is dropped.
    QPointer<FloatingHUDPanel> weakPanel(panel);
    panel->setContent(new PinnedCueView(suggestion, *state.cues(), *state.session(), state.clock(), desktop,
                                        [weakPanel](int heightPx) {
                                            if (weakPanel)
                                                weakPanel->contentHeightChanged(heightPx);
                                        }));
    // origin becomes the frame's x and y, which in design coordinates is the bottom-left corner.
    panel->setFrame(QRectF(origin, size));
    AppSettings* settings = state.settings();
    // Applied once now and again on every change of the setting, with the panel as the binding's
    // context object.
    applyStealth(*panel, settings->stealthMode());
    Bindings::subscribe(settings, panel, &AppSettings::stealthModeChanged, &AppSettings::stealthMode,
                        [panel](bool stealth) { applyStealth(*panel, stealth); });
}

PinnedCueWindowController::~PinnedCueWindowController()
{
    close();
}

void PinnedCueWindowController::show()
{
    if (m_panel)
        m_panel->orderFront();
}

void PinnedCueWindowController::raise()
{
    if (m_panel)
        m_panel->orderFront();
}

void PinnedCueWindowController::close()
{
    if (!m_panel)
        return;
    m_panel->orderOut();
    // Deferred deletion: close can run from a click inside the panel's own view, which must not be
    // destroyed while its handler is still running. Clearing the pointer turns every later call
    // into a no-op.
    m_panel->deleteLater();
    m_panel = nullptr;
}

std::optional<QRectF> PinnedCueWindowController::frame() const
{
    if (!m_panel)
        return std::nullopt;
    return m_panel->frame();
}

void PinnedCueWindowController::setFrame(const QRectF& frame)
{
    if (m_panel)
        m_panel->setFrame(frame);
}

FloatingHUDPanel* PinnedCueWindowController::window() const
{
    return m_panel.data();
}

PinnedCueView* PinnedCueWindowController::view() const
{
    // Null when the panel is closed or its content is not a PinnedCueView.
    return m_panel ? qobject_cast<PinnedCueView*>(m_panel->content()) : nullptr;
}

} // namespace ostrevane
