#pragma once

#include "platform/Logging.h"

#include <QString>

namespace ostrevane {

class FloatingHUDPanel;

// "com.dunmorra.Ostrevane.HUDWindow": the log of the HUD windows and their controllers.
OSTREVANE_DECLARE_LOGGING_CATEGORY(lcHUDWindow)

// Stealth mode asks that HUD windows stay out of screen captures and lose their shadow. Linux has no
// way to keep a window out of a capture: the wanted sharing type is recorded on the panel (and said
// once in the log to have no effect), the shadow does go. Views must not tell the user that the
// panels are hidden from screen sharing.
bool captureExclusionAvailable();

// Applies the stealth rule to `panel` (sharing type none and no shadow when `stealth`, else read-only
// with a shadow) and logs before and after. Neither shows nor hides it.
void applyStealth(FloatingHUDPanel& panel, bool stealth);

// The same rule, applied again when the application becomes active, with `reason` in the log. The
// panel stays as it is on screen: hiding and showing it again would only make it flicker, since every
// click into a panel activates the application on Linux.
void reassert(const QString& reason, FloatingHUDPanel& panel, bool stealth);

} // namespace ostrevane
