#include "control/BriefCharacterCount.h"

namespace ostrevane {

QString characterCountLabel(qsizetype count)
{
    if (count <= 999)
        return QStringLiteral("%1 chars").arg(count);
    // asprintf ignores the locale, so the decimal point stays a full stop.
    return QString::asprintf("%.1f K chars", double(count) / 1000.0);
}

} // namespace ostrevane
