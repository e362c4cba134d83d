/*
 * Applies the stealth rule to a HUD panel and logs around it. In stealth the panel gets sharing
 * type None and no shadow; otherwise it gets ReadOnly with a shadow. applyStealth and reassert
 * share one helper and differ only in what they log. Capture exclusion is reported as unavailable.
 */
#include "hud/HUDStealth.h"

#include "hud/FloatingHUDPanel.h"

#include <mutex>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcHUDWindow, "HUDWindow")

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void setByRule(FloatingHUDPanel& panel, bool stealth)
{
    if (stealth) {
        // The flag is static, so it is shared by every panel and by both callers. The notice is
        // therefore logged at most once per process, however often stealth is turned on.
        static std::once_flag once;
        std::call_once(once, [] {
            qCInfo(lcHUDWindow).noquote()
                << "stealth mode: excluding windows from screen capture is not available on Linux;"
                   " the HUD panels lose their shadow but stay visible to screen sharing";
        });
    }
    // The sharing type is still recorded on the panel, so sharingType() reads back what was asked
    // for.
    panel.setSharingType(stealth ? FloatingHUDPanel::SharingType::None : FloatingHUDPanel::SharingType::ReadOnly);
    panel.setHasShadow(!stealth);
}

} // namespace

bool captureExclusionAvailable()
{
    // Always false here, so callers can check it before claiming the panels are hidden from
    // sharing.
    return false;
}

void applyStealth(FloatingHUDPanel& panel, bool stealth)
{
    // The two-string arg fills %1 and %2 at once; the opacity then fills %3 with six decimals.
    qCInfo(lcHUDWindow).noquote() << QStringLiteral("applyStealth window=%1 stealth=%2 beforeAlpha=%3 beforeVisible=%4")
                                         .arg(panel.windowTitle(), boolText(stealth))
                                         .arg(panel.windowOpacity(), 0, 'f', 6)
                                         .arg(boolText(panel.isVisible()));
    setByRule(panel, stealth);
    qCInfo(lcHUDWindow).noquote()
        << QStringLiteral("applyStealth done window=%1 afterAlpha=%2 afterVisible=%3 sharingType=%4")
               .arg(panel.windowTitle())
               .arg(panel.windowOpacity(), 0, 'f', 6)
               .arg(boolText(panel.isVisible()))
               .arg(static_cast<int>(panel.sharingType()));
}

// Logs wasVisible before the rule is applied, so the log shows whether the panel was on screen at
// that moment.
void reassert(const QString& reason, FloatingHUDPanel& panel, bool stealth)
{
    qCInfo(lcHUDWindow).noquote() << QStringLiteral("reassert(%1) window=%2 stealth=%3 wasVisible=%4")
                                         .arg(reason, panel.windowTitle(), boolText(stealth),
                                              boolText(panel.isVisible()));
    setByRule(panel, stealth);
    qCInfo(lcHUDWindow).noquote() << QStringLiteral("reassert(%1) done sharingType=%2 isVisible=%3")
                                         .arg(reason)
                                         .arg(static_cast<int>(panel.sharingType()))
                                         .arg(boolText(panel.isVisible()));
}

} // namespace ostrevane
