#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ostrevane {

// The control window's tabs, in tab-bar order.
enum class ControlTab { Session, Brief, Settings, History };

inline constexpr std::array<ControlTab, 4> kAllControlTabs{ControlTab::Session, ControlTab::Brief,
                                                          ControlTab::Settings, ControlTab::History};

// "session", "brief", "settings", "history".
QString rawValue(ControlTab tab);
// The tab whose raw value is exactly `raw` (case-sensitive); nothing for any other text.
std::optional<ControlTab> controlTabFromRawValue(const QString& raw);
// The symbol and title of the tab's button in the tab bar.
QString controlTabSymbol(ControlTab tab);
QString controlTabTitle(ControlTab tab);

} // namespace ostrevane
