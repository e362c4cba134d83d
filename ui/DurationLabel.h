#pragma once

#include <QString>

namespace ostrevane {

// The length of a session as a history row shows it: "45s", "3m 05s", "1h 5m" (hours without
// bound). Rounds to whole seconds, halves away from zero, before choosing the form. A negative,
// non-finite or out-of-range duration reads as "0s".
QString durationLabel(double seconds);

} // namespace ostrevane
