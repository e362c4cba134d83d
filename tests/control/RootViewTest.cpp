/*
 * Tests the window that shows the first-run onboarding flow until the settings mark onboarding as
 * completed, then swaps in the control view. Each test gets a shared AppState from the
 * ControlWindowTest fixture and builds a RootView or ControlWindow on it with the fixture's
 * `show`. The swap is driven by the setting alone: RootView reacts to `setOnboardingCompleted`,
 * and unless Motion's duration scale is zero it cross-fades the departing flow over the arriving
 * view. ControlWindow wraps the RootView, takes its least size from whatever it currently shows,
 * hides rather than deletes on close, and passes on the control view's reapply request.
 */
#include "control/ControlView.h"
#include "control/ReapplyStealthButton.h"
#include "control/StartStopButton.h"
#include "control/ControlWindow.h"
#include "control/RootView.h"
#include "tests/control/ControlWindowFixture.h"
#include "core/AppSettings.h"
#include "core/SessionController.h"
#include "onboarding/OnboardingView.h"
#include "ui/Banner.h"

#include "ui/Motion.h"

#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace ostrevane;
using namespace ostrevane::test;

TEST_F(ControlWindowTest, RootViewShowsTheFirstRunFlowUntilOnboardingIsCompletedThenTheControlViewOnItsSessionTab)
{
    // `show` takes ownership and hands back a raw pointer; before onboarding is completed the root
    // holds the flow and no control view.
    RootView* root = show(std::make_unique<RootView>(*state));
    ASSERT_NE(root->onboarding(), nullptr);
    EXPECT_EQ(root->controlView(), nullptr);
    // A QPointer is used so the flow's deletion can be observed; it only turns null after
    // DeferredDelete events are flushed, so the root is expected to release the flow through
    // deferred deletion.
    QPointer<QWidget> flow = root->onboarding();
    QSignalSpy shown(root, &RootView::controlViewShown);

    // The swap happens inside the setter: right after it returns, the control view exists and is
    // visible, and controlViewShown has fired exactly once.
    state->settings()->setOnboardingCompleted(true);
    ControlView* view = root->controlView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->tab(), ControlTab::Session);
    EXPECT_EQ(root->onboarding(), nullptr);
    EXPECT_EQ(shown.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(flow.isNull());

    // Assigned again: the same control view stays, on the tab it shows.
    view->goTo(ControlTab::History);
    // A second assignment of true must not rebuild the view, or the History tab chosen just above
    // would reset to Session.
    state->settings()->setOnboardingCompleted(true);
    EXPECT_EQ(root->controlView(), view);
    EXPECT_EQ(view->tab(), ControlTab::History);
}

TEST_F(ControlWindowTest, TheFinishedFlowFadesOutWhileTheControlViewFadesIn)
{
    RootView* root = show(std::make_unique<RootView>(*state));
    ASSERT_NE(root->onboarding(), nullptr);
    state->settings()->setOnboardingCompleted(true);
    ControlView* view = root->controlView();
    ASSERT_NE(view, nullptr);
    // Under way: the flow's last look shrinks and fades over the control view, which fades in.
    EXPECT_TRUE(root->isFading());
    // The overlay is found by object name, so renaming it inside RootView breaks this lookup.
    auto* leaving = root->findChild<QWidget*>(QStringLiteral("leavingFlow"));
    ASSERT_NE(leaving, nullptr);
    EXPECT_TRUE(leaving->isVisible());
    // The fade-in is a QGraphicsOpacityEffect set on the control view; an opacity below 1 proves
    // it starts partway rather than fully shown.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_LT(effect->opacity(), 1.0);
    // Half of kFadeMs puts the saved image at about the middle of the cross-fade.
    QTest::qWait(RootView::kFadeMs / 2);
    savePng(root, "root-fade-midway");
    // Done: nothing of the fade stays behind, so later repaints cost nothing extra.
    ASSERT_TRUE(waitUntil([&] { return !root->isFading(); }, std::chrono::seconds(3)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The effect is removed from the view and the overlay is gone once deferred deletes have run.
    EXPECT_EQ(view->graphicsEffect(), nullptr);
    EXPECT_EQ(root->findChild<QWidget*>(QStringLiteral("leavingFlow")), nullptr);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(ControlWindowTest, WithoutMotionTheFlowGivesWayAtOnce)
{
    const double scale = Motion::durationScale();
    // A duration scale of 0 turns animation off; the scale in force before is saved and put back
    // at the end so later tests animate as usual.
    Motion::setDurationScale(0);
    RootView* root = show(std::make_unique<RootView>(*state));
    state->settings()->setOnboardingCompleted(true);
    ASSERT_NE(root->controlView(), nullptr);
    EXPECT_FALSE(root->isFading());
    EXPECT_EQ(root->controlView()->graphicsEffect(), nullptr);
    Motion::setDurationScale(scale);
}

TEST_F(ControlWindowTest, ControlWindowIsTheTitledMainWindowThatSurvivesClosingAndForwardsReapply)
{
    // Onboarding is completed before the window is built, so the root starts directly on the
    // control view.
    state->settings()->setOnboardingCompleted(true);
    auto owned = std::make_unique<ControlWindow>(*state);
    ControlWindow* window = owned.get();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ostrevane"));
    EXPECT_EQ(window->size(), QSize(900, 760));
    EXPECT_EQ(window->minimumSize(), QSize(540, 520));
    EXPECT_EQ(window->windowType(), Qt::Window);
    // The window is shown at its own size, so showing it does not resize it.
    show(std::move(owned), window->size());
    QSignalSpy reapply(window, &ControlWindow::reapplyStealthRequested);
    ControlView* view = window->rootView()->controlView();
    ASSERT_NE(view, nullptr);
    // A click on the control view's reapply button has to reach the window's
    // reapplyStealthRequested signal exactly once.
    QTest::mouseClick(view->reapplyButton(), Qt::LeftButton);
    EXPECT_EQ(reapply.count(), 1);
    savePng(window, "window");

    // Closing must only hide the window: the guard stays non-null even after deferred deletes are
    // flushed.
    QPointer<ControlWindow> guard(window);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(guard.isNull());
    EXPECT_FALSE(window->isVisible());
    // A request below the least size is clamped up to 540 × 520.
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(540, 520));
}

TEST_F(ControlWindowTest, TheWindowsLeastSizeFollowsWhatItShows)
{
    // The first-run flow needs at least 760 × 600, and more where a page needs more at that width.
    auto owned = std::make_unique<ControlWindow>(*state);
    ControlWindow* window = owned.get();
    show(std::move(owned), window->size());
    QWidget* flow = window->rootView()->onboarding();
    ASSERT_NE(flow, nullptr);
    EXPECT_GE(window->minimumSize().width(), 760);
    EXPECT_GE(window->minimumSize().height(), 600);
    // The least size is the flow's minimumSizeHint grown to at least 540 × 520; for example, a
    // hint of 500 × 600 gives 540 × 600, and a hint of 780 × 610 stays as it is.
    EXPECT_EQ(window->minimumSize(), flow->minimumSizeHint().expandedTo(QSize(540, 520)));
    // Asking for the base size is clamped up to whatever the flow needs.
    window->resize(540, 520);
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), 760) << "the flow's buttons and right pane stay inside";
    EXPECT_GE(window->height(), 600);
    // The default size holds the whole flow.
    EXPECT_LE(window->minimumSize().width(), 900);
    EXPECT_LE(window->minimumSize().height(), 760);

    // Once the control view takes its place the window may be made small again.
    state->settings()->setOnboardingCompleted(true);
    // The new minimum travels up through nested layouts, each of which may post its own
    // LayoutRequest, so several rounds are flushed before the size is checked.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->minimumSize(), QSize(540, 520));
}

TEST_F(ControlWindowTest, SettingsThatCannotBeSavedAreSaidFromTheFirstPageOnAndStayThroughStartAndClear)
{
    // A folder where the settings file belongs.
    const QString config = dir.filePath(QStringLiteral("config"));
    // `mkpath` creates a directory exactly where the settings file would go, so the settings file
    // cannot be used.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/dunmorra/Ostrevane.conf")));
    // On Linux, Qt derives its config location from XDG_CONFIG_HOME, so the old value is kept to
    // be restored after the new AppState has been built.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // The fixture's session is ended and its state dropped, so that the new AppState reads its
    // settings under the changed environment.
    endSessionQuietly(state.get());
    state.reset();
    // The fixture's scripted services are reused (dir, captures, factory, store), so the settings
    // are the only thing that differs.
    AppStateServices services = scriptedAppStateServices(dir, captures, factory);
    services.settings.reset(); // the user's own settings file
    services.sessionStore = &*store;
    state = std::make_unique<AppState>(std::move(services));
    // The environment is restored right after construction; the AppState has already resolved its
    // path, so the message still names the folder.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
    const QString said = config + QStringLiteral("/dunmorra/Ostrevane.conf is a folder, not a settings file. Ostrevane "
                                                 "runs with the default settings until it is moved away.");
    // fileProblem is expected word for word, and the same text is reused below for both banners.
    ASSERT_EQ(state->settings()->fileProblem(), said);

    RootView* root = show(std::make_unique<RootView>(*state));
    auto* flow = qobject_cast<OnboardingView*>(root->onboarding());
    ASSERT_NE(flow, nullptr);
    Banner* banner = flow->settingsBanner();
    EXPECT_TRUE(banner->isVisible()) << "on the first page";
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("Settings are not saved"));
    EXPECT_EQ(banner->messageLabel()->text(), said);
    // A banner the user cannot dismiss stays up for as long as the problem lasts.
    EXPECT_FALSE(banner->isDismissable());
    // Every banner in the flow is counted, so that no other warning shows up next to the settings
    // banner.
    int bannersShown = 0;
    for (const Banner* shown : flow->findChildren<Banner*>())
        bannersShown += shown->isVisible() ? 1 : 0;
    EXPECT_EQ(bannersShown, 1) << "the settings' banner alone";
    savePng(root, "first-run-settings-not-saved");
    // The clicks cover pages 1 to kTotalSteps − 1; the extra click after the loop finishes
    // onboarding and swaps in the control view.
    for (int step = 1; step < OnboardingView::kTotalSteps; ++step) {
        QTest::mouseClick(flow->continueButton(), Qt::LeftButton);
        EXPECT_TRUE(banner->isVisible()) << "on page " << step;
    }
    QTest::mouseClick(flow->continueButton(), Qt::LeftButton);
    ControlView* view = root->controlView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->settingsBanner()->isVisible());
    EXPECT_EQ(view->settingsBanner()->messageLabel()->text(), said);
    // The wait lets the fade end, so the screenshot shows the settled view.
    ASSERT_TRUE(waitUntil([&] { return !root->isFading(); }, std::chrono::seconds(3)));
    savePng(root, "control-settings-not-saved");

    // Start, Stop and Clear are a session's: the banner stays, on every tab.
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->session()->isRunning(); }));
    EXPECT_TRUE(view->settingsBanner()->isVisible());
    // The wait spans kToggleGuard so that the second click is not swallowed as a too-quick toggle.
    QTest::qWait(int(SessionController::kToggleGuard.count()));
    QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
    // Finalizing must also end before the session is cleared.
    ASSERT_TRUE(waitUntil([&] { return !state->session()->isRunning() && !state->session()->isFinalizing(); }));
    state->clearSession();
    QApplication::processEvents();
    // Every tab is visited, because the banner has to stay visible regardless of the page shown.
    for (ControlTab tab : kAllControlTabs) {
        view->goTo(tab);
        EXPECT_TRUE(view->settingsBanner()->isVisible()) << rawValue(tab).toStdString();
    }
    EXPECT_EQ(state->settings()->fileProblem(), said);
}
