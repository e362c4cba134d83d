/*
 * Creates pinned cue windows as PinnedCueWindowController and gives the primary screen's available
 * design rectangle as the visible frame. The frames that pinned cues must avoid come from two
 * sources: visible floating panels that ask for it, and the optional callback passed to the
 * constructor.
 */
#include "hud/ScreenPinnedCueWindows.h"

#include "hud/FloatingHUDPanel.h"
#include "hud/PinnedCueWindowController.h"
#include "platform/ScreenCoordinates.h"

#include <QApplication>

namespace ostrevane {

ScreenPinnedCueWindows::ScreenPinnedCueWindows(DesktopServices& desktop, FramesToKeepClear otherWindows)
    : m_desktop(desktop), m_otherWindows(std::move(otherWindows))
{
}

std::unique_ptr<PinnedCueWindow> ScreenPinnedCueWindows::make(const Suggestion& suggestion, AppState& state,
                                                             QPointF origin)
{
    return std::make_unique<PinnedCueWindowController>(suggestion, state, origin, m_desktop);
}

std::optional<QRectF> ScreenPinnedCueWindows::mainScreenVisibleFrame() const
{
    return primaryAvailableDesignRect();
}

std::vector<QRectF> ScreenPinnedCueWindows::framesToKeepClear() const
{
    // Read from the windows themselves, so a rebuilt or moved HUD counts where it is now.
    std::vector<QRectF> frames;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* panel = qobject_cast<const FloatingHUDPanel*>(widget);
        // Only panels that opt in and are visible now count, so a hidden HUD leaves its area free.
        if (panel && panel->keepsPinnedCuesClear() && panel->isVisible())
            frames.push_back(panel->frame());
    }
    // An empty function, the default, adds nothing.
    if (m_otherWindows) {
        const std::vector<QRectF> others = m_otherWindows();
        frames.insert(frames.end(), others.begin(), others.end());
    }
    return frames;
}

} // namespace ostrevane
