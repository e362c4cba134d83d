#pragma once

#include <QString>

namespace ostrevane {

// The streaming speech service's language code for a meeting language's display name
// ("German" -> "de"). The match is exact and case-sensitive; any other name, "Auto" and
// "Multi" give "multi", the service's automatic multi-language mode.
QString deepgramLanguageCode(const QString& displayName);

} // namespace ostrevane
