#pragma once

#include "ui/Banner.h"

namespace ostrevane {

// The warning that the settings are not being saved, with the reason its owner gives (the owner follows the
// settings). It shows for as long as there is a reason and cannot be dismissed: it is not a session's error, so
// nothing a session does (Start, Clear) takes it away. Hidden until it is given a reason.
class SettingsProblemBanner final : public Banner {
    Q_OBJECT
public:
    explicit SettingsProblemBanner(QWidget* parent = nullptr);

    // Why the settings are not saved; empty: they are, and the banner hides.
    void showProblem(const QString& problem);

    static QString titleText();
};

} // namespace ostrevane
