#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace ostrevane {

// Where the control window opens beside the always-on-top panels (the suggestion and translation HUDs):
// centred when that is clear of them, else the nearest place that is, always wholly on the screen. The
// panels grow downwards from their tops as a session fills them, so a place clear of their largest frames
// comes first; a window that does not fit beside them at its size may be made smaller, never below its
// least size. Where no place is clear of the whole window, its header (the title bar down to the start
// button) is kept clear instead, so the title bar and Start/Stop stay in reach; where even that fits on the
// screen nowhere, the window at its least size may reach past the screen's lower edge to keep them clear;
// only on a screen too small for even that does a panel lie over it.
class ControlWindowPlacement {
public:
    // Kept between the window and a panel.
    static constexpr int kGapPx = 12;

    // A panel's frame now and the frame it grows to at its fullest (screen coordinates). A panel counts as
    // wide as its fullest at once: it widens as a session starts, and grows only downwards after that.
    struct Panel {
        QRect present;
        QRect largest;
    };

    // The window's frame (its title bar and borders included) as it would be, the least frame it can be
    // laid out in, and the height from the frame's top down to the bottom of its start button (the title
    // bar alone when it shows none).
    struct Window {
        QSize size;
        QSize minimumSize;
        int headerHeightPx = 0;
    };

    // How much of the window the panels leave uncovered where it was placed.
    enum class Clearance {
        WholeAsPanelsGrow,  // the whole window, whatever the panels grow to
        HeaderAsPanelsGrow, // the title bar and Start/Stop, whatever the panels grow to
        WholeForNow,        // the whole window, of the panels as they are now
        HeaderForNow,       // the title bar and Start/Stop, of the panels as they are now
        // the title bar and Start/Stop, whatever the panels grow to, with the window at its least size and
        // its bottom past the lower edge of the screen
        HeaderPastScreenBottom,
        None,               // nothing could be kept clear: centred
    };

    struct Placement {
        QRect frame;
        Clearance clearance;
    };

    // The frame for the window on the screen area `available`, given the panels on it.
    static Placement place(const QRect& available, const Window& window, const QList<Panel>& panels);
};

} // namespace ostrevane
