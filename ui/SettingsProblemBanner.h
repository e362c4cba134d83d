#pragma once

#include "ui/Banner.h"

namespace ostrevane {

class AppSettings;

// The warning that the settings are not being saved, with the reason AppSettings gives. It shows for as long
// as the problem lasts and cannot be dismissed: it is not a session's error, so nothing a session does
// (Start, Clear) takes it away. Hidden while the settings are saved.
class SettingsProblemBanner final : public Banner {
    Q_OBJECT
public:
    // `settings` outlives the banner.
    explicit SettingsProblemBanner(const AppSettings& settings, QWidget* parent = nullptr);

    static QString titleText();

private:
    void follow();

    const AppSettings& m_settings;
};

} // namespace ostrevane
