/*
 * A warning Banner that starts hidden and shows whenever showProblem gives it a non-empty reason.
 */
#include "ui/SettingsProblemBanner.h"

namespace ostrevane {

SettingsProblemBanner::SettingsProblemBanner(QWidget* parent)
    : Banner(Style::Warning, QStringLiteral("exclamationmark.triangle.fill"), titleText(), {}, false, parent)
{
    setObjectName(QStringLiteral("settingsProblemBanner"));
    hide();
}

QString SettingsProblemBanner::titleText()
{
    return tr("Settings are not saved");
}

void SettingsProblemBanner::showProblem(const QString& problem)
{
    setMessage(problem);
    // An empty problem clears the message and hides the banner again.
    setVisible(!problem.isEmpty());
}

} // namespace ostrevane
