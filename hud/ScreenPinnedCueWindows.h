#pragma once

#include "core/PinnedCueWindows.h"

#include <functional>

namespace ostrevane {

class DesktopServices;

// Makes the real floating windows of pinned cues for AppState, on the primary screen.
class ScreenPinnedCueWindows final : public PinnedCueWindowFactory {
public:
    // Frames (design coordinates, as they are now) of windows outside the panels that new pinned cues keep
    // clear of too: the shell hands in the control window's, which this layer cannot know.
    using FramesToKeepClear = std::function<std::vector<QRectF>()>;

    // `desktop` (the clipboard of the windows' Copy) outlives the factory and its windows.
    explicit ScreenPinnedCueWindows(DesktopServices& desktop, FramesToKeepClear otherWindows = {});

    std::unique_ptr<PinnedCueWindow> make(const Suggestion& suggestion, AppState& state, QPointF origin) override;
    std::optional<QRectF> mainScreenVisibleFrame() const override;
    // The frames of the windows on screen that pinned cues keep clear of: the two HUDs and the other
    // windows handed in.
    std::vector<QRectF> framesToKeepClear() const override;

private:
    DesktopServices& m_desktop;
    FramesToKeepClear m_otherWindows;
};

} // namespace ostrevane
