/*
 * Checks that ControlTab's four cases come in tab-bar order and that each maps to its raw string,
 * its title and its symbol name, and back from the raw string. The raw lookup is exact, so case,
 * leading spaces or an empty string give no tab.
 */
#include "control/ControlTab.h"
#include "tests/support/QStringPrinter.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(ControlTab, RawValuesRoundTripExactlyAndOrderIsTheTabBarOrder)
{
    const std::array<ControlTab, 4> expected{ControlTab::Session, ControlTab::Brief, ControlTab::Settings,
                                             ControlTab::History};
    EXPECT_EQ(kAllControlTabs, expected);
    const QStringList raws{"session", "brief", "settings", "history"};
    const QStringList titles{"Session", "Brief", "Settings", "History"};
    const QStringList symbols{"waveform", "doc.text", "slider.horizontal.3", "clock.arrow.circlepath"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(expected[i]), raws[int(i)]);
        EXPECT_EQ(controlTabFromRawValue(raws[int(i)]), expected[i]);
        EXPECT_EQ(controlTabTitle(expected[i]), titles[int(i)]);
        EXPECT_EQ(controlTabSymbol(expected[i]), symbols[int(i)]);
    }
    // "Session" fails even though it is a title, because raw values are lower case and matched
    // exactly.
    for (const QString bad : {"Session", "", " history", "HISTORY"})
        EXPECT_EQ(controlTabFromRawValue(bad), std::nullopt) << bad.toStdString();
}
