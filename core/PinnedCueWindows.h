#pragma once

#include "model/SessionModels.h"

#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

namespace ostrevane {

class AppState;

// One floating panel that shows a pinned cue. The real panels come with the HUD; AppState only
// knows them through this interface. Frames are in design coordinates (see ScreenCoordinates.h).
// AppState closes and destroys a panel when it is unpinned, also from inside the panel's own close
// button handler: an implementation backed by a widget releases that widget with deleteLater, never
// deletes it outright in close() or its destructor.
class PinnedCueWindow {
public:
    static constexpr qreal kWidth = 340;
    static constexpr qreal kHeight = 220;

    virtual ~PinnedCueWindow() = default;
    virtual void show() = 0;
    // Brings the panel to the front without activating the application.
    virtual void raise() = 0;
    virtual void close() = 0;
    // Nothing once the panel has no window any more.
    virtual std::optional<QRectF> frame() const = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    // The suggestion the panel was made with.
    virtual const Suggestion& suggestion() const = 0;
};

// Makes pinned-cue panels, and says where they may go.
class PinnedCueWindowFactory {
public:
    virtual ~PinnedCueWindowFactory() = default;
    // A panel for `suggestion` with its bottom-left corner at `origin`, not yet shown.
    virtual std::unique_ptr<PinnedCueWindow> make(const Suggestion& suggestion, AppState& state,
                                                  QPointF origin) = 0;
    // The main screen's visible frame in design coordinates; nothing when there is no screen.
    virtual std::optional<QRectF> mainScreenVisibleFrame() const = 0;
    // The frames, as they are now, of the windows a new panel must not cover (the HUD panels on
    // screen), in design coordinates.
    virtual std::vector<QRectF> framesToKeepClear() const { return {}; }
};

} // namespace ostrevane
