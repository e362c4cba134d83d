/*
 * Table-driven checks of fittedPanelFrame: each case gives a current frame, the wanted content
 * height, an optional top edge to keep and an optional visible area, and the frame expected, or
 * none when the panel should be left where it is. Design coordinates count upwards, so a frame's
 * top edge is y + height, and a fit keeps that top while it moves y and changes the height.
 */
#include "hud/PanelFit.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace ostrevane;

namespace {

// One row of the table; an empty expected means fittedPanelFrame must return no frame at all.
struct FitCase {
    const char* name;
    QRectF current;
    qreal wantedHeight;
    std::optional<qreal> preferredTop;
    // Empty stands for no screen, so nothing clamps the frame to the visible bottom.
    std::optional<QRectF> visibleFrame;
    std::optional<QRectF> expected;
};

// gtest uses this to print a case in failure messages, so a failing row shows its description.
void PrintTo(const FitCase& fit, std::ostream* out)
{
    *out << fit.name;
}

// A 1600 x 1000 screen with a 40-pt panel along its bottom, in design coordinates.
const QRectF kVisible(0, 40, 1600, 935);

class PanelFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PanelFit, FrameForContentHeight)
{
    const FitCase& fit = GetParam();
    const auto frame = fittedPanelFrame(fit.current, fit.wantedHeight, fit.preferredTop, fit.visibleFrame);
    // Presence is compared first, so a missing or unexpected frame fails here instead of
    // dereferencing an empty optional below.
    ASSERT_EQ(frame.has_value(), fit.expected.has_value());
    if (frame) {
        EXPECT_EQ(*frame, *fit.expected);
    }
}

// First case traced: the height is max(30, 44) = 44 and y = 955 − 44 = 911. In the tall case 680 −
// 800 = −120 lies below the visible bottom 40, so y becomes 40 and the top rises to 840; with no
// screen it stays at −120. The half-point rows start at y 100.5 and 100.6 against a fitted y of
// 100: a move of 0.5 stays, 0.6 moves. Cases are named by index because the descriptions hold
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelFit,
    ::testing::Values(
        FitCase{"short content is held at 44 under the kept top", {1140, 775, 440, 180}, 30, 955, kVisible,
                QRectF(1140, 911, 440, 44)},
        FitCase{"height rounds up to a whole point", {1140, 775, 440, 180}, 100.2, 955, kVisible,
                QRectF(1140, 854, 440, 101)},
        FitCase{"without a kept top the current top is kept", {100, 500, 300, 180}, 250, std::nullopt, kVisible,
                QRectF(100, 430, 300, 250)},
        FitCase{"a change within half a point leaves the frame alone", {1140, 579.4, 440, 100.6}, 100.2, 680,
                kVisible, std::nullopt},
        FitCase{"a bottom that moves by exactly half a point stays", {0, 100.5, 300, 100}, 100, 200, kVisible,
                std::nullopt},
        FitCase{"a bottom that moves by more than half a point moves", {0, 100.6, 300, 100}, 100, 200, kVisible,
                QRectF(0, 100, 300, 100)},
        FitCase{"tall content sits on the visible bottom and rises above the top", {100, 500, 440, 180}, 800, 680,
                kVisible, QRectF(100, 40, 440, 800)},
        FitCase{"shrunk content returns under the kept top", {100, 40, 440, 800}, 200, 680, kVisible,
                QRectF(100, 480, 440, 200)},
        FitCase{"a clamped panel that stays clamped is left alone", {100, 40, 440, 800}, 799.6, 680, kVisible,
                std::nullopt},
        FitCase{"no screen: no bottom clamp", {100, 500, 440, 180}, 800, 680, std::nullopt,
                QRectF(100, -120, 440, 800)},
        FitCase{"no clamp at the top, none sideways", {1500, 900, 440, 180}, 300, 1200, kVisible,
                QRectF(1500, 900, 440, 300)}),
    [](const ::testing::TestParamInfo<FitCase>& param) { return "case" + std::to_string(param.index); });

} // namespace
