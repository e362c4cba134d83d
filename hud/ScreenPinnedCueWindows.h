#pragma once

#include "core/PinnedCueWindows.h"

namespace ostrevane {

class DesktopServices;

// Makes the real floating windows of pinned cues for AppState, on the primary screen.
class ScreenPinnedCueWindows final : public PinnedCueWindowFactory {
public:
    // `desktop` (the clipboard of the windows' Copy) outlives the factory and its windows.
    explicit ScreenPinnedCueWindows(DesktopServices& desktop);

    std::unique_ptr<PinnedCueWindow> make(const Suggestion& suggestion, AppState& state, QPointF origin) override;
    std::optional<QRectF> mainScreenVisibleFrame() const override;
    // The frames of the windows on screen that pinned cues keep clear of (the two HUDs).
    std::vector<QRectF> framesToKeepClear() const override;

private:
    DesktopServices& m_desktop;
};

} // namespace ostrevane
