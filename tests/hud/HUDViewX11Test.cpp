// Runs on a private X server with openbox (see scripts/services/with-x11).
#include "hud/AskBar.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDView.h"
#include "hud/HUDWindowController.h"
#include "platform/X11WindowHints.h"

#include "tests/hud/HUDViewTestState.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// The ask hot key's path: the HUD shows and its ask field takes the keys while the user's meeting app was
// the active window.
TEST(HUDViewOnX11, TheAskSignalGivesTheFieldTheFocusWhileAnotherWindowIsActive)
{
    ASSERT_TRUE(X11WindowHints::available()) << "needs the x11 test services";
    test::HUDViewTestState t;
    t.driver->start();

    QWidget other;
    auto* layout = new QVBoxLayout(&other);
    auto* otherField = new QLineEdit(&other);
    layout->addWidget(otherField);
    other.setWindowTitle(QStringLiteral("Other"));
    other.setGeometry(100, 100, 400, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &other; }, 5s));
    otherField->setFocus();

    HUDWindowController controller(*t.state);
    controller.showWindow();
    FloatingHUDPanel* panel = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activeWindow(), &other) << "showing the HUD takes no focus";

    QLineEdit* field = controller.view()->askBar()->field();
    t.state->setHudVisible(true);
    t.state->cues()->requestAskFocus();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == panel; }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }, 5s));

    // Real key presses from the X server land in the field.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                 QStringLiteral("who decides")}),
              0);
    EXPECT_TRUE(test::waitUntil([&] { return field->text() == QStringLiteral("who decides"); }, 5s)) << field->text().toStdString();
    EXPECT_TRUE(otherField->text().isEmpty());
    controller.close();
}

} // namespace
