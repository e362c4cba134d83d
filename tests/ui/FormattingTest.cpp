/*
 * Checks the text formatting helpers and the font factory with table-driven cases. Relative age
 * labels are checked against a fixed instant and against a manually advanced clock. Duration
 * labels are checked for rounding before choosing the seconds, minutes or hours form. Fonts are
 * checked for size, weight, design and italic flag. Each failing row streams its input so the
 * broken case can be identified.
 */
#include "ui/DurationLabel.h"
#include "ui/Fonts.h"
#include "ui/RelativeTime.h"

#include "tests/support/QStringPrinter.h"

#include <QFontInfo>

#include <gtest/gtest.h>

#include <limits>

using namespace ostrevane;

TEST(RelativeTime, AgeLabels)
{
    // All ages are subtracted from this one instant, so each expected label is exact. For example,
    // 59900 ms gives "59s ago", so seconds are truncated, not rounded. Three hours gives "180m
    // ago", so there is no hour form. A negative age is a future stamp and still reads "just now".
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const struct {
        qint64 ageMs;
        const char* label;
    } cases[] = {
        {0, "just now"},       {4900, "just now"},   {5000, "5s ago"},      {42000, "42s ago"},
        {59900, "59s ago"},    {60000, "1m ago"},    {119000, "1m ago"},    {3 * 3600 * 1000, "180m ago"},
        {-10000, "just now"},  // a timestamp in the future
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTimeString(now.addMSecs(-c.ageMs), now), QString::fromLatin1(c.label)) << c.ageMs;
}

TEST(RelativeTime, ReadsTheClockAtEachCall)
{
    // The same stamp yields two different labels once the clock is advanced by 12 s, so the
    // function must read the clock on every call rather than cache a time.
    ManualClock clock;
    const QDateTime stamp = clock.wallNow();
    EXPECT_EQ(relativeTimeString(stamp, clock), QStringLiteral("just now"));
    clock.advance(std::chrono::seconds(12));
    EXPECT_EQ(relativeTimeString(stamp, clock), QStringLiteral("12s ago"));
}

TEST(DurationLabel, RoundsThenPicksTheForm)
{
    // Rounding happens before the form is chosen. 59.5 rounds to 60 and becomes "1m 00s", and
    // 3599.5 rounds to 3600 and becomes "1h 0m". Seconds are zero-padded in the minute form, but
    // minutes are not padded in the hour form.
    const struct {
        double seconds;
        const char* label;
    } cases[] = {
        {0, "0s"},           {44.5, "45s"},        {59.4, "59s"},       {59.5, "1m 00s"},
        {185, "3m 05s"},     {3599.4, "59m 59s"},  {3599.5, "1h 0m"},   {3659, "1h 0m"},
        {3900, "1h 5m"},     {7199, "1h 59m"},     {90000, "25h 0m"},
        // Outside what a history row can hold: a harmless label, never a failure.
        {-3, "0s"},          {std::numeric_limits<double>::quiet_NaN(), "0s"},
        {std::numeric_limits<double>::infinity(), "0s"}, {1e300, "0s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(durationLabel(c.seconds), QString::fromLatin1(c.label)) << c.seconds;
}

TEST(Fonts, PixelSizesWeightsAndDesigns)
{
    // Whole sizes are set as pixel sizes. The fractional 13.5 is instead set as a point size of
    // 13.5 × 0.75 = 10.125.
    const QFont whole = Fonts::make(11, Fonts::Semibold);
    EXPECT_EQ(whole.pixelSize(), 11);
    EXPECT_EQ(whole.weight(), QFont::DemiBold);
    const QFont fractional = Fonts::make(13.5, Fonts::Medium);
    EXPECT_DOUBLE_EQ(fractional.pointSizeF(), 13.5 * 0.75);
    EXPECT_TRUE(QFontInfo(Fonts::make(10.5, Fonts::Medium, FontDesign::Monospaced)).fixedPitch());
    // No rounded face on the desktop: the default sans stands in.
    EXPECT_EQ(Fonts::make(10, Fonts::Bold, FontDesign::Rounded).family(), Fonts::make(10).family());
    EXPECT_TRUE(Fonts::make(12, Fonts::Regular, FontDesign::Default, true).italic());
}
