#pragma once

#include "core/PinnedCueWindows.h"

#include <QPointer>
#include <QUuid>

namespace ostrevane {

class AppState;
class DesktopServices;
class FloatingHUDPanel;
class PinnedCueView;

// The floating panel of one pinned cue, 340 x 220 with its bottom-left corner at the origin it is
// made with, hosting a PinnedCueView. The stealth rule follows the setting for as long as the panel
// lives. AppState shows it, brings it forward and closes it.
class PinnedCueWindowController final : public PinnedCueWindow {
public:
    // `origin` in design coordinates. `state` and `desktop` outlive the panel.
    PinnedCueWindowController(const Suggestion& suggestion, AppState& state, QPointF origin,
                              DesktopServices& desktop);
    ~PinnedCueWindowController() override;

    void show() override;
    void raise() override;
    // Hides the panel and releases it on the next turn of the event loop: the close button of the
    // panel's own view ends up here.
    void close() override;
    std::optional<QRectF> frame() const override;
    void setFrame(const QRectF& frame) override;
    const Suggestion& suggestion() const override { return m_suggestion; }

    QUuid suggestionID() const { return m_suggestion.id; }
    // The panel, or null once closed.
    FloatingHUDPanel* window() const;
    PinnedCueView* view() const;

private:
    Suggestion m_suggestion;
    QPointer<FloatingHUDPanel> m_panel;
};

} // namespace ostrevane
