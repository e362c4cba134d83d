/*
 * Creates one PinnedCueWindowController per pinned cue, handing each the desktop services held by
 * reference. It gives the primary screen's available area, in design coordinates, as the visible
 * frame.
 */
#include "hud/PinnedCuePanelFactory.h"

#include "hud/PinnedCueWindowController.h"
#include "platform/ScreenCoordinates.h"

namespace ostrevane {

PinnedCuePanelFactory::PinnedCuePanelFactory(DesktopServices& desktop) : m_desktop(desktop) {}

std::unique_ptr<PinnedCueWindow> PinnedCuePanelFactory::make(const Suggestion& suggestion, AppState& state,
                                                             QPointF origin)
{
    return std::make_unique<PinnedCueWindowController>(suggestion, state, origin, m_desktop);
}

std::optional<QRectF> PinnedCuePanelFactory::mainScreenVisibleFrame() const
{
    return primaryAvailableDesignRect();
}

} // namespace ostrevane
