/*
 * Builds the live-translation panel and decides when it is on screen. The constructor makes a
 * FloatingHUDPanel that holds a TranslationHUDView, places it with initialFrame on the primary
 * screen's available area, and applies the stealth setting. showWindow runs its body only once. It
 * restores the remembered frame, fits the panel to its content, and then reapplies visibility
 * whenever either flag changes. close hides the panel and drops it, after which every other method
 * becomes a no-op.
 */
#include "hud/TranslationHUDWindowController.h"

#include "core/AppSettings.h"
#include "core/AppState.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStealth.h"
#include "hud/TranslationHUDView.h"
#include "platform/ScreenCoordinates.h"
#include "ui/Bindings.h"
#include "ui/Theme.h"

#include <algorithm>

namespace ostrevane {
namespace {

// The suggestion HUD starts this far left of the right edge; this panel keeps a gap to it.
constexpr qreal kSuggestionHUDReachPt = 460;
constexpr qreal kGapPt = 14;
constexpr qreal kLeftMarginPt = 12;
constexpr qreal kBelowTopPt = 20;
constexpr QSizeF kInitialSize(500, 120);

} // namespace

QRectF TranslationHUDWindowController::initialFrame(const std::optional<QRectF>& visibleFrame)
{
    // With no screen area known, the panel sits at the origin at its content size, not at
    // kInitialSize.
    if (!visibleFrame)
        return QRectF(QPointF(0, 0), QSizeF(kContentWidth, kContentHeight));
    const qreal maxX = visibleFrame->x() + visibleFrame->width();
    const qreal maxY = visibleFrame->y() + visibleFrame->height();
    // For example, an area at x 0 that is 1440 wide gives 1440 − 460 − 14 − 500 = 466. An area 900
    // wide gives −74, so the left margin of 12 wins instead.
    const qreal x = std::max(visibleFrame->x() + kLeftMarginPt,
                             maxX - kSuggestionHUDReachPt - kGapPt - kInitialSize.width());
    // For example, an area at y 0 that is 900 high gives 900 − 20 − 120 = 760.
    const qreal y = maxY - kBelowTopPt - kInitialSize.height();
    return QRectF(QPointF(x, y), kInitialSize);
}

TranslationHUDWindowController::TranslationHUDWindowController(AppState& state, QSettings* frames, QObject* parent)
    : QObject(parent), m_state(state), m_frames(frames)
{
    auto* panel = new FloatingHUDPanel(QSizeF(kContentWidth, kContentHeight));
    m_panel = panel;
    panel->setWindowTitle(QStringLiteral("Live translation"));
    panel->setCornerRadius(16);
    panel->setShadow(Theme::withOpacity(Qt::black, 0.5), 18, QPointF(0, 6));
    panel->setCardColor(Theme::hudPanelBackground());
    panel->setKeepsPinnedCuesClear(true);
    panel->setLargestContentSize(QSizeF(0, kLargestContentHeight));
    // The view reports its heights through this callback. The weak pointer makes a report that
    // arrives after the panel is gone do nothing.
    QPointer<FloatingHUDPanel> weakPanel(panel);
    panel->setContent(new TranslationHUDView(state, [weakPanel](int heightPx) {
        if (weakPanel)
            weakPanel->contentHeightChanged(heightPx);
    }));
    panel->setFrame(initialFrame(primaryAvailableDesignRect()));
    applyStealth(*panel, state.settings()->stealthMode());
}

TranslationHUDWindowController::~TranslationHUDWindowController()
{
    close();
}

FloatingHUDPanel* TranslationHUDWindowController::window() const
{
    return m_panel.data();
}

TranslationHUDView* TranslationHUDWindowController::view() const
{
    return m_panel ? qobject_cast<TranslationHUDView*>(m_panel->content()) : nullptr;
}

void TranslationHUDWindowController::showWindow()
{
    FloatingHUDPanel* panel = m_panel.data();
    // m_shown makes a second call return at once, so the connections below are made only once.
    if (!panel || m_shown)
        return;
    m_shown = true;
    // Setting the autosave name restores the remembered frame. Only after that is the frame read,
    // so the preferred top comes from the restored frame and not from initialFrame.
    panel->setFrameAutosaveName(kFrameAutosaveName, m_frames);
    const QRectF frame = panel->frame();
    panel->setPreferredTop(frame.y() + frame.height());
    panel->fitToContent();
    // Decided at once, so the panel is never on screen while either flag is off.
    applyVisibility();

    // Both subscriptions end with the panel.
    AppSettings* settings = m_state.settings();
    QPointer<TranslationHUDWindowController> self(this);
    auto visibility = [self] {
        if (self)
            self->applyVisibility();
    };
    // Visibility is applied once more from the event queue as well as at once. The guard skips
    // that call if the controller has been destroyed by then.
    QMetaObject::invokeMethod(panel, visibility, Qt::QueuedConnection);
    // The panel is the context object, so these connections end when the panel is deleted. Because
    // they are queued, each runs after the change that emitted it has finished.
    connect(&m_state, &AppState::translationHUDVisibleChanged, panel, visibility, Qt::QueuedConnection);
    connect(settings, &AppSettings::translationEnabledChanged, panel, visibility, Qt::QueuedConnection);
    Bindings::subscribe(settings, panel, &AppSettings::stealthModeChanged, &AppSettings::stealthMode,
                        [panel](bool stealth) { applyStealth(*panel, stealth); });
}

void TranslationHUDWindowController::applyVisibility()
{
    FloatingHUDPanel* panel = m_panel.data();
    if (!panel)
        return;
    // Both flags must hold. Turning off either one hides the panel, without touching the other
    // flag.
    if (m_state.translationHUDVisible() && m_state.settings()->translationEnabled())
        panel->orderFront();
    else
        panel->orderOut();
}

void TranslationHUDWindowController::close()
{
    if (!m_panel)
        return;
    // Nulling m_panel makes window and view return null, and makes showWindow, applyVisibility and
    // a repeated close return early. The destructor relies on this.
    m_panel->orderOut();
    m_panel->deleteLater();
    m_panel = nullptr;
}

} // namespace ostrevane
