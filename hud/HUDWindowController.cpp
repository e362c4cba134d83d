/*
 * Builds one parentless floating panel holding a HUDView, styled and placed but not shown.
 * showWindow() brings it forward, fits it to its content and subscribes it to hudVisible and the
 * stealth setting. The destructor cuts those subscriptions and deletes the panel.
 */
#include "hud/HUDWindowController.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStealth.h"
#include "hud/HUDView.h"
#include "platform/ScreenCoordinates.h"
#include "ui/Bindings.h"
#include "ui/Theme.h"

namespace ostrevane {

HUDWindowController::HUDWindowController(AppState& state, QSettings* frames, QObject* parent)
    : QObject(parent), m_state(state), m_frames(frames ? frames : &state.settingsStore())
{
    // No Qt parent: the controller deletes the panel itself in its destructor.
    m_panel = new FloatingHUDPanel(QSizeF(440, 240));
    // Only the control window goes by the program's name.
    m_panel->setWindowTitle(QStringLiteral("Suggestion HUD"));
    m_panel->setCornerRadius(16);
    m_panel->setShadow(Theme::withOpacity(Qt::black, 0.55), 30, QPointF(0, 14));
    m_panel->setCardColor(Theme::hudPanelBackground());
    m_panel->setKeepsPinnedCuesClear(true);
    m_panel->setLargestContentSize(kLargestContentSize);
    // The height callback checks this guard, so it does nothing once the panel is destroyed.
    QPointer<FloatingHUDPanel> panel = m_panel;
    m_panel->setContent(new HUDView(state, [panel](int height) {
        if (panel)
            panel->contentHeightChanged(height);
    }));
    // Skipped when the available rect is unknown, leaving the 440×240 size. Example: right 1440,
    // bottom 900 gives x 980, y 700, 440×180, so the right edge is at 1420, 20 in from the screen
    // edge.
    if (const std::optional<QRectF> visible = primaryAvailableDesignRect())
        m_panel->setFrame(QRectF(visible->right() - 460, visible->bottom() - 200, 440, 180));
    // Stealth is applied before the panel is ever shown.
    applyStealth(*m_panel, state.settings()->stealthMode());
}

HUDWindowController::~HUDWindowController()
{
    disconnect(m_visibility);
    disconnect(m_stealth);
    // The QPointer reads null if the panel was already destroyed, and deleting null does nothing.
    delete m_panel.data();
}

HUDView* HUDWindowController::view() const
{
    // Null when the panel is gone or its content is not a HUDView.
    return m_panel ? qobject_cast<HUDView*>(m_panel->content()) : nullptr;
}

void HUDWindowController::showWindow()
{
    if (!m_panel)
        return;
    m_panel->orderFront();
    m_panel->setFrameAutosaveName(QString::fromLatin1(kFrameAutosaveName), m_frames);
    m_panel->setPreferredTop(m_panel->frame().bottom());
    m_panel->fitToContent();
    m_panel->orderFront();

    QPointer<HUDWindowController> self(this);
    // The old connection is dropped first, so repeated showWindow() calls never stack handlers.
    disconnect(m_visibility);
    m_visibility = Bindings::subscribe(&m_state, this, &AppState::hudVisibleChanged, &AppState::hudVisible,
                                       [self](bool visible) {
                                           // The guard covers a controller or panel destroyed
                                           // while the subscription lives.
                                           if (!self || !self->m_panel)
                                               return;
                                           if (visible)
                                               self->m_panel->orderFront();
                                           else
                                               self->m_panel->orderOut();
                                       });
    disconnect(m_stealth);
    m_stealth = Bindings::subscribe(m_state.settings(), this, &AppSettings::stealthModeChanged,
                                    &AppSettings::stealthMode, [self](bool stealth) {
                                        if (self && self->m_panel)
                                            applyStealth(*self->m_panel, stealth);
                                    });
}

void HUDWindowController::close()
{
    // Does nothing once the panel is gone.
    if (m_panel)
        m_panel->close();
}

} // namespace ostrevane
