#include "hud/FloatingHUDPanel.h"
#include "hud/PanelFit.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"
#include "ui/ContentHeightReporter.h"

#include "tests/hud/HUDViewTestState.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace ostrevane;
using test::settle;

namespace {

class HUDWindowControllerTest : public ::testing::Test {
protected:
    AppState& state() { return *t.state; }
    test::HUDViewTestState t;
};

TEST_F(HUDWindowControllerTest, MadeHiddenWithTheStealthRuleApplied)
{
    state().settings()->setStealthMode(true);
    HUDWindowController controller(state());
    FloatingHUDPanel* panel = controller.window();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_NE(controller.view(), nullptr);
    EXPECT_EQ(panel->frame().width(), 440);
}

TEST_F(HUDWindowControllerTest, VisibilityFollowsHudVisibleAfterShowing)
{
    state().setHudVisible(false);
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    EXPECT_TRUE(panel->isVisible()) << "shown by showWindow";
    settle();
    EXPECT_FALSE(panel->isVisible()) << "ordered out on the first delivery";

    state().setHudVisible(true);
    settle();
    EXPECT_TRUE(panel->isVisible());
    const QRectF frame = panel->frame();
    state().setHudVisible(false);
    settle();
    EXPECT_FALSE(panel->isVisible());

    // Stealth while hidden: sharing and shadow change, the panel stays hidden.
    state().settings()->setStealthMode(true);
    settle();
    EXPECT_EQ(panel->sharingType(), FloatingHUDPanel::SharingType::None);
    EXPECT_FALSE(panel->hasShadow());
    EXPECT_FALSE(panel->isVisible());

    state().setHudVisible(true);
    settle();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->frame(), frame);
}

TEST_F(HUDWindowControllerTest, OpensAtTheSavedFrameAndFitsUnderItsTop)
{
    state().settingsStore().setValue(QStringLiteral("windowFrames/OstrevaneSuggestionHUD"),
                                     QStringLiteral("120 140 440 180"));
    HUDWindowController controller(state());
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    EXPECT_EQ(panel->frame().x(), 120);
    ASSERT_TRUE(panel->preferredTop().has_value());
    EXPECT_EQ(*panel->preferredTop(), 320);

    // The content's height arrives: the panel takes it under the same top edge.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return panel->wantedContentHeight().has_value();
    }));
    const int reported = controller.view()->heightReporter()->reportedHeight();
    EXPECT_GT(reported, 0);
    EXPECT_EQ(panel->frame().height(), std::max<qreal>(reported, kMinimumPanelHeight));
    EXPECT_EQ(panel->frame().y() + panel->frame().height(), 320);
}

TEST_F(HUDWindowControllerTest, CloseHidesThePanel)
{
    HUDWindowController controller(state());
    controller.showWindow();
    controller.close();
    EXPECT_FALSE(controller.window()->isVisible());
}

} // namespace
