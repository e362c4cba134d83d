// The program's real windows on an X server with a window manager and no tray host (a 1600 x 1000 screen, and a
// 1440 x 900 one for the placement beside grown panels): the control window opens wholly on the screen where
// the always-on-top HUDs do not cover its start button and keeps a frame the user chose; closing it, with no
// tray icon to come back through, quits through the save.

#include "core/KeyStore.h"
#include "core/LiveActivity.h"
#include "shell/Application.h"
#include "shell/ProgramWindows.h"
#include "control/ControlTab.h"
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/RootView.h"
#include "control/StartStopButton.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"
#include "platform/ScreenCoordinates.h"

#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/OtherX11Client.h"
#include "ui/KeyCap.h"
#include "ui/ShortcutKeys.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class NoKeys final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override { co_return Result<void>(); }
};

// Runs an X tool to its end; its output.
QString tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(u' ').toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments)
{
    return tool(QStringLiteral("xdotool"), arguments);
}

// Where the X server has a window, in root coordinates (the frame the window manager put round it aside).
QRect serverGeometry(QWidget* window)
{
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    const auto field = [&](const char* name) {
        const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}


struct Program {
    explicit Program(bool translationEnabled = false, bool onboardingCompleted = true)
    {
        {
            QSettings seed(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
            seed.setValue(QStringLiteral("onboardingCompleted"), onboardingCompleted);
            seed.setValue(QStringLiteral("translationEnabled"), translationEnabled);
        }
        AppStateServices services;
        services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<NoKeys>();
        services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
        services.captures = captures;
        services.sessionFactory = factory;
        services.desktop = &desktop;
        services.pinnedWindows = Application::pinnedCueWindows(desktop);
        ApplicationOptions options;
        options.sleepBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
        options.quitLoop = [this] { ++loopEnds; };
        application = std::make_unique<Application>(std::move(services), std::move(options));
        windows = std::make_unique<ProgramWindows>(*application);
        application->setWindowHooks(windows->hooks());
    }
    ~Program()
    {
        windows.reset();
        application.reset();
    }

    QTemporaryDir dir;
    test::FakeDesktopServices desktop;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    // Sessions on scripted parts, so that a test can fill the panels as a session fills them.
    std::shared_ptr<test::ScriptedSessionFactory> factory =
        std::make_shared<test::ScriptedSessionFactory>(captures, Clock::system());
    std::unique_ptr<Application> application;
    std::unique_ptr<ProgramWindows> windows;
    int loopEnds = 0;
};

// A session that fills both panels: twelve long cues and the live caption, twenty-five translations.
void fillPanels(test::SessionDriver& driver, AppState& state, FloatingHUDPanel* hud, FloatingHUDPanel* translation)
{
    driver.start();
    QList<Suggestion> cues;
    for (int n = 0; n < 12; ++n) {
        cues.append(Suggestion::make(CueKind::Move,
                                     QStringLiteral("Ask how the rollout went in the other regions before you commit "
                                                    "to a date for this one %1").arg(n),
                                     QStringLiteral("How did the rollout go elsewhere?"), QDateTime::currentDateTime()));
    }
    driver.cues(cues);
    QList<TranslatedUtterance> lines;
    for (int n = 0; n < 25; ++n) {
        lines.append(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Podemos enviarlo en marzo %1").arg(n),
                                               QStringLiteral("We can ship it in March %1").arg(n),
                                               QDateTime::currentDateTime()));
    }
    driver.translate(lines);
    state.live()->setCaption(Speaker::Them, QStringLiteral("so we could ship in March if the review goes well"), false);
    ASSERT_TRUE(test::waitUntil([&] { return hud->frame().height() > 500 && translation->frame().height() > 400; }))
        << hud->frame().height() << " " << translation->frame().height();
    QTest::qWait(500);
}

// A panel's card on the screen.
QRect cardOf(const FloatingHUDPanel* panel)
{
    return qtRectFromDesign(panel->frame(), primaryScreenHeight()).toRect();
}

// The control window's title bar (its buttons included) on the screen.
QRect titleBarOf(const QWidget* control)
{
    const QRect frame = control->frameGeometry();
    return QRect(frame.topLeft(), QSize(frame.width(), control->geometry().top() - frame.top()));
}

// Its start (or stop) button on the screen; an empty rectangle while it shows none (the first run).
QRect startButtonOf(ControlWindow* control)
{
    ControlView* view = control->rootView()->controlView();
    StartStopButton* start = view ? view->startStopButton() : nullptr;
    if (!start || !start->isVisible())
        return {};
    return QRect(start->mapToGlobal(QPoint()), start->size());
}

QString text(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Waits until the control window has held still for longer than the program gives the window manager to answer
// a placement: the window manager's moves have come back, and a move from now on is the user's.
void waitUntilSettled(QWidget* control)
{
    QRect last = control->frameGeometry();
    test::waitUntil([&] {
        QTest::qWait(Application::kPlacementSettleMs + 100);
        const QRect now = control->frameGeometry();
        const bool still = now == last;
        last = now;
        return still;
    }, 10s);
}

} // namespace

TEST(ShellWindowsOnX11, TheHUDLeavesTheStartButtonUncoveredAndClosingWithoutATrayQuits)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this test runs without a tray host";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(screen.width(), 1900) << "a screen where the centred window would lie under the HUD";

    test::ConsoleCapture console;
    Program program;
    program.application->launch();
    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    FloatingHUDPanel* hud = program.windows->suggestionHUD()->window();
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud));
    QTest::qWait(300); // the window manager has placed both

    // Where the server has them: the HUD at the top right, the whole control window clear of it.
    const QRect hudOnScreen = serverGeometry(hud);
    const QRect controlOnScreen = serverGeometry(control);
    StartStopButton* start = control->rootView()->controlView()->startStopButton();
    const QRect startOnScreen(controlOnScreen.topLeft() + start->mapTo(control, QPoint()), start->size());
    EXPECT_GT(hudOnScreen.left(), screen.center().x());
    EXPECT_FALSE(hudOnScreen.intersects(startOnScreen))
        << "HUD " << hudOnScreen.x() << "," << hudOnScreen.y() << " " << hudOnScreen.width() << "x"
        << hudOnScreen.height() << ", start " << startOnScreen.x() << "," << startOnScreen.y();
    EXPECT_FALSE(hudOnScreen.intersects(controlOnScreen));
    EXPECT_TRUE(screen.contains(controlOnScreen.topLeft()));
    EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("control window placed at")));

    // A frame the user chose is kept when the window is shown again, and when the panels are rebuilt.
    const QString controlId = QString::number(control->winId());
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), controlId, QStringLiteral("40"), QStringLiteral("60")});
    QTest::qWait(200);
    const QRect chosen = serverGeometry(control);
    program.application->showControlWindow();
    program.application->reapplyStealth();
    QTest::qWait(300);
    EXPECT_EQ(serverGeometry(control).topLeft(), chosen.topLeft());

    // Closed through the window manager (Alt+F4) with no tray icon: the program quits through the save.
    EXPECT_EQ(program.loopEnds, 0);
    // On a loaded machine the window manager may still be busy with the activation when the key comes, and
    // then drops it: the key is sent again (at most three times) while the window is active and still open.
    for (int attempt = 0; attempt < 3 && program.loopEnds == 0; ++attempt) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), controlId});
        test::waitUntil([&] { return xdotool({QStringLiteral("getactivewindow")}).trimmed() == controlId; }, 5s);
        QTest::qWait(300);
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
        test::waitUntil([&] { return program.loopEnds == 1; }, 4s);
    }
    ASSERT_EQ(program.loopEnds, 1) << console.lines().join(u'\n').toStdString();
    const QString log = console.lines().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("no system tray here: closing the control window quits Ostrevane")));
    EXPECT_TRUE(log.contains(QStringLiteral("control window closed with no tray icon to come back through: quitting")));
    EXPECT_TRUE(log.contains(QStringLiteral("no session to save; quitting")));
}

// Run on a 1600 x 1000 screen and on a 1440 x 900 one (see CMakeLists.txt).
TEST(ShellWindowsOnX11, WithTranslationOnTheControlWindowIsWhollyOnScreenAndStopStaysClearOfTheGrownPanelsWhereThereIsRoom)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    test::ConsoleCapture console;
    Program program(true);
    program.application->launch();
    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    FloatingHUDPanel* hud = program.windows->suggestionHUD()->window();
    FloatingHUDPanel* translation = program.windows->translationHUD()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation));
    // Placed again once framed; on a loaded machine the window manager's frame and move can come late.
    QTest::qWait(500);
    test::waitUntil([&] { return screen.contains(control->frameGeometry()); }, 5s);

    // Its whole frame, title bar included, on the screen.
    const QRect frame = control->frameGeometry();
    EXPECT_GT(frame.top(), control->geometry().top() - 60) << "framed by the window manager";
    EXPECT_LT(frame.top(), control->geometry().top()) << "framed by the window manager";
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    const QString log = console.lines().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("control window placed at"))) << log.toStdString();

    // A session fills both panels.
    AppState& state = program.application->state();
    test::SessionDriver driver(state, *program.factory);
    fillPanels(driver, state, hud, translation);

    const QString path = QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
                             .filePath(QStringLiteral("control-window-%1x%2-translation.png")
                                           .arg(screen.width())
                                           .arg(screen.height()));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path));

    const QRect hudCard = cardOf(hud);
    const QRect translationCard = cardOf(translation);
    StartStopButton* stop = control->rootView()->controlView()->startStopButton();
    const QRect stopOnScreen(stop->mapToGlobal(QPoint()), stop->size());
    // The title bar and its buttons are never under the suggestion HUD.
    EXPECT_FALSE(hudCard.intersects(QRect(frame.topLeft(), QSize(frame.width(), control->geometry().top() - frame.top()))));
    EXPECT_FALSE(hudCard.intersects(stopOnScreen));
    if (screen.width() >= 1600) {
        // Room enough: the whole window beside the grown panels.
        EXPECT_FALSE(hudCard.intersects(frame));
        EXPECT_FALSE(translationCard.intersects(frame));
    } else {
        // No place is clear of the grown translation HUD; the window is clear of both as they were.
        EXPECT_TRUE(log.contains(QStringLiteral("clear of the panels"))) << log.toStdString();
    }
    test::endSessionQuietly(&state);
}

// Run on a 1600 x 1000 screen and on a 1440 x 900 one (see CMakeLists.txt).
TEST(ShellWindowsOnX11, WithTranslationTurnedOnInTheFirstRunTheControlWindowMovesClearOfItAndAgainAsItGrows)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    test::ConsoleCapture console;
    Program program(false, false);
    program.application->launch();
    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    FloatingHUDPanel* hud = program.windows->suggestionHUD()->window();
    FloatingHUDPanel* translation = program.windows->translationHUD()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud));
    QTest::qWait(500);
    waitUntilSettled(control);
    ASSERT_FALSE(translation->isVisible());
    ASSERT_FALSE(cardOf(hud).intersects(control->frameGeometry()));

    // The first run's last page turns translation on: its panel shows at once, over where the window was.
    AppState& state = program.application->state();
    const QRect before = control->frameGeometry();
    state.settings()->setTranslationEnabled(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation));
    ASSERT_TRUE(cardOf(translation).intersects(before)) << "a screen where the translation HUD comes over the window";
    ASSERT_TRUE(test::waitUntil([&] { return !cardOf(translation).intersects(titleBarOf(control)); }, 5s))
        << "translation HUD " << text(cardOf(translation)).toStdString() << ", title bar "
        << text(titleBarOf(control)).toStdString();
    waitUntilSettled(control);
    const QRect moved = control->frameGeometry();
    SCOPED_TRACE(QStringLiteral("window %1, suggestion HUD %2, translation HUD %3")
                     .arg(text(moved), text(cardOf(hud)), text(cardOf(translation)))
                     .toStdString());
    // Clear of both panels as they are, and wholly on the screen.
    EXPECT_FALSE(cardOf(translation).intersects(moved));
    EXPECT_FALSE(cardOf(hud).intersects(moved));
    EXPECT_TRUE(screen.contains(moved));
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
            .filePath(QStringLiteral("control-window-%1x%2-first-run-translation.png").arg(screen.width()).arg(screen.height())));

    // The first run ends, and a session fills both panels.
    state.settings()->setOnboardingCompleted(true);
    test::SessionDriver driver(state, *program.factory);
    fillPanels(driver, state, hud, translation);
    waitUntilSettled(control);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
            .filePath(QStringLiteral("control-window-%1x%2-grown-after-switch.png").arg(screen.width()).arg(screen.height())));
    const QRect frame = control->frameGeometry();
    const QRect stop = startButtonOf(control);
    SCOPED_TRACE(QStringLiteral("grown: window %1, stop %2, suggestion HUD %3, translation HUD %4")
                     .arg(text(frame), text(stop), text(cardOf(hud)), text(cardOf(translation)))
                     .toStdString());
    ASSERT_FALSE(stop.isEmpty());
    // The title bar with its buttons and Stop: on the screen and clear of both grown panels.
    EXPECT_TRUE(screen.contains(titleBarOf(control)));
    EXPECT_TRUE(screen.contains(stop));
    for (const FloatingHUDPanel* panel : {hud, translation}) {
        EXPECT_FALSE(cardOf(panel).intersects(titleBarOf(control))) << text(cardOf(panel)).toStdString();
        EXPECT_FALSE(cardOf(panel).intersects(stop)) << text(cardOf(panel)).toStdString();
    }
    if (screen.width() >= 1600) {
        // Room enough beside both grown panels for the whole window.
        EXPECT_TRUE(screen.contains(frame));
        EXPECT_FALSE(cardOf(hud).intersects(frame));
        EXPECT_FALSE(cardOf(translation).intersects(frame));
    } else {
        // None on the screen: at its least size, its bottom past the screen's edge.
        EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("its bottom past the screen's edge")));
    }
    test::endSessionQuietly(&state);
}

TEST(ShellWindowsOnX11, AWindowTheUserMovedStaysWhereTheyPutItWhenAPanelComesOverIt)
{
    test::ConsoleCapture console;
    Program program;
    program.application->launch();
    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    FloatingHUDPanel* translation = program.windows->translationHUD()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    QTest::qWait(500);
    waitUntilSettled(control);

    // Moved by the user to where the translation HUD will show.
    const QPoint chosen(600, 40);
    xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(control->winId()),
             QString::number(chosen.x()), QString::number(chosen.y())});
    waitUntilSettled(control);
    const QRect placed = serverGeometry(control);
    AppState& state = program.application->state();
    state.settings()->setTranslationEnabled(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(translation));
    QTest::qWait(800);
    EXPECT_TRUE(cardOf(translation).intersects(control->frameGeometry())) << "the panel is over it";
    EXPECT_EQ(serverGeometry(control), placed);
    EXPECT_TRUE(console.lines().join(u'\n').contains(QStringLiteral("control window moved or resized since it was placed")));

    // Nor when the panel is switched off and on again.
    state.settings()->setTranslationEnabled(false);
    QTest::qWait(300);
    state.settings()->setTranslationEnabled(true);
    QTest::qWait(800);
    EXPECT_EQ(serverGeometry(control), placed);
}

// A pinned cue opens clear of the control window, as of the HUDs. Run with a compositing manager too.
TEST(ShellWindowsOnX11, APinnedCueOpensClearOfTheControlWindow)
{
    Program program;
    program.application->launch();
    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control));
    QTest::qWait(500);
    waitUntilSettled(control);

    AppState& state = program.application->state();
    test::SessionDriver driver(state, *program.factory);
    driver.start();
    const Suggestion cue = Suggestion::make(CueKind::Question, QStringLiteral("Who signs off on the budget?"),
                                            std::nullopt, QDateTime::currentDateTime());
    driver.cues({cue});
    // The HUD has taken its session's size: a pinned cue keeps clear of the panels as they are when it opens.
    QTest::qWait(800);
    state.cues()->pin(cue);
    ASSERT_EQ(state.cues()->pinnedWindows().size(), 1u);
    FloatingHUDPanel* panel = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == QStringLiteral("Pinned cue"))
            panel = qobject_cast<FloatingHUDPanel*>(widget);
    }
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTest::qWait(500);
    const QRect card = cardOf(panel);
    const QRect frame = control->frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()))
            .filePath(panel->translucent() ? QStringLiteral("pinned-cue-beside-control-window-composited.png")
                                           : QStringLiteral("pinned-cue-beside-control-window.png")));
    EXPECT_FALSE(card.intersects(frame)) << "pinned cue " << text(card).toStdString() << ", window "
                                         << text(frame).toStdString();
    EXPECT_FALSE(card.intersects(cardOf(program.windows->suggestionHUD()->window())));
    // Where the server shows it, too: the window manager did not push it over the window.
    EXPECT_FALSE(serverGeometry(panel).marginsRemoved(panel->shadowMargins()).intersects(frame));
    test::endSessionQuietly(&state);
}

TEST(ShellWindowsOnX11, AKeyAnotherProgramHoldsIsLeftOutOfTheGuideAndMarkedUnavailableInTheSettings)
{
    test::OtherX11Client other;
    ASSERT_TRUE(other.grab(0xff0d /* Return */, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    Program program;
    program.application->launch();
    AppState& state = program.application->state();
    using Key = AppState::HotKey;
    EXPECT_EQ(state.registeredHotKeys(), Key::ToggleHUD | Key::DebugMenu | Key::Rebuild);

    auto* control = qobject_cast<ControlWindow*>(Application::findControlWindow());
    ASSERT_NE(control, nullptr);
    ControlView* view = control->rootView()->controlView();
    QCoreApplication::processEvents();
    QStringList guideKeys;
    for (const KeyCap* cap : view->currentPage()->findChildren<KeyCap*>()) {
        if (cap->isVisibleTo(control))
            guideKeys.append(cap->keys());
    }
    EXPECT_EQ(guideKeys, (QStringList{ShortcutKeys::text(ShortcutKeys::toggleHUD()),
                                      ShortcutKeys::text(ShortcutKeys::reapplyStealth())}));

    view->goTo(ControlTab::Settings);
    QCoreApplication::processEvents();
    QList<bool> marked;
    for (const QLabel* mark : view->currentPage()->findChildren<QLabel*>(QStringLiteral("hotKeyUnavailable")))
        marked.append(mark->isVisibleTo(control));
    EXPECT_EQ(marked, (QList<bool>{false, true, false, false})); // hide HUD, ask, re-apply stealth, advanced
}
