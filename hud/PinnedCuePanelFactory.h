#pragma once

#include "core/PinnedCueWindows.h"

namespace ostrevane {

class DesktopServices;

// Makes the real floating panels of pinned cues for AppState, on the primary screen.
class PinnedCuePanelFactory final : public PinnedCueWindowFactory {
public:
    // `desktop` (the clipboard of the panels' Copy) outlives the factory and its panels.
    explicit PinnedCuePanelFactory(DesktopServices& desktop);

    std::unique_ptr<PinnedCueWindow> make(const Suggestion& suggestion, AppState& state, QPointF origin) override;
    std::optional<QRectF> mainScreenVisibleFrame() const override;
    // The frames of the panels on screen that keep pinned cues clear (the two HUDs).
    std::vector<QRectF> framesToKeepClear() const override;

private:
    DesktopServices& m_desktop;
};

} // namespace ostrevane
