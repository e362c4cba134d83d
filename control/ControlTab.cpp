/*
 * Maps each control tab to its raw text, tab-bar symbol and title through one switch per mapping,
 * and turns raw text back into a tab by trying each entry of kAllControlTabs in turn.
 */
#include "control/ControlTab.h"

namespace ostrevane {

QString rawValue(ControlTab tab)
{
    switch (tab) {
    case ControlTab::Session: return QStringLiteral("session");
    case ControlTab::Brief: return QStringLiteral("brief");
    case ControlTab::Settings: return QStringLiteral("settings");
    case ControlTab::History: return QStringLiteral("history");
    }
    // Reached only for a value outside the four enumerators, which gives an empty string.
    return {};
}

std::optional<ControlTab> controlTabFromRawValue(const QString& raw)
{
    // A linear search over the four tabs that compares against rawValue, so the two directions
    // cannot drift apart; empty or unknown text gives nullopt.
    for (ControlTab tab : kAllControlTabs) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString controlTabSymbol(ControlTab tab)
{
    switch (tab) {
    case ControlTab::Session: return QStringLiteral("waveform");
    case ControlTab::Brief: return QStringLiteral("doc.text");
    case ControlTab::Settings: return QStringLiteral("slider.horizontal.3");
    case ControlTab::History: return QStringLiteral("clock.arrow.circlepath");
    }
    return {};
}

QString controlTabTitle(ControlTab tab)
{
    switch (tab) {
    case ControlTab::Session: return QStringLiteral("Session");
    case ControlTab::Brief: return QStringLiteral("Brief");
    case ControlTab::Settings: return QStringLiteral("Settings");
    case ControlTab::History: return QStringLiteral("History");
    }
    return {};
}

} // namespace ostrevane
