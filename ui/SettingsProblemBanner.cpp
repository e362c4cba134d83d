#include "ui/SettingsProblemBanner.h"

#include "core/AppSettings.h"

namespace ostrevane {

SettingsProblemBanner::SettingsProblemBanner(const AppSettings& settings, QWidget* parent)
    : Banner(Style::Warning, QStringLiteral("exclamationmark.triangle.fill"), titleText(), {}, false, parent),
      m_settings(settings)
{
    setObjectName(QStringLiteral("settingsProblemBanner"));
    connect(&settings, &AppSettings::fileProblemChanged, this, &SettingsProblemBanner::follow);
    // Only hidden here: shown now, a banner made without a parent yet would open as a window of its own.
    const QString problem = settings.fileProblem();
    setMessage(problem);
    if (problem.isEmpty())
        hide();
}

QString SettingsProblemBanner::titleText()
{
    return tr("Settings are not saved");
}

void SettingsProblemBanner::follow()
{
    const QString problem = m_settings.fileProblem();
    setMessage(problem);
    setVisible(!problem.isEmpty());
}

} // namespace ostrevane
