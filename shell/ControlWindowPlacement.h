#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace ostrevane {

// Where the control window opens: centred, unless a panel (the always-on-top HUDs) would lie over it.
// Then the nearest place to the centre where the whole window, on the screen, is clear of the panels, or,
// on a screen too small for that, where at least its start button is (the rest of the window may then
// reach past the screen's bottom edge). A panel grows downwards from its top as its content grows, so the
// space below a panel counts as the panel's first; only when no place is clear of that is the panel's
// present frame enough.
class ControlWindowPlacement {
public:
    // Kept between the window and a panel.
    static constexpr int kGapPx = 12;

    // The top-left corner for a window of `windowSize` on the screen area `available`, given the `panels`'
    // frames (all in screen coordinates) and the start button's rectangle inside the window. The centred
    // corner when no place keeps even the start button clear.
    static QPoint topLeft(const QRect& available, const QSize& windowSize, const std::optional<QRect>& startButton,
                          const QList<QRect>& panels);
};

} // namespace ostrevane
