// The shell on the offscreen platform: launch order, the tray menu, the control window lookup,
// quitting through the save, the single-instance socket, quit signals and the wake signal.

#include "core/AppSettings.h"
#include "core/CueListModel.h"
#include "core/KeyStore.h"
#include "core/MeetingBrief.h"
#include "core/SessionController.h"
#include "records/SessionStore.h"
#include "shell/Application.h"
#include "shell/TrayMenu.h"
#include "platform/HotKeyManager.h"
#include "platform/QuitSignalWatcher.h"
#include "platform/SingleInstance.h"
#include "platform/SleepWatcher.h"

#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QLocalSocket>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A key store that holds nothing: every read completes at once with an empty optional whatever the
// name, and every write reports success without keeping anything.
class NoKeys final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override { co_return Result<void>(); }
};

// The address names a socket path that does not exist, so the connection named "nobus" never
// connects; handed in as the sleep bus, it leaves the Application with no system bus, which the
// launch test sees as the "no system bus" log line.
QDBusConnection unreachableBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
}

// An Application over fakes, recording what it asks of the windows; sessions are built from scripted parts.
struct Shell {
    // Order matters here: the services are gathered first, the default quitLoop is set before the
    // options are moved into the Application, and the window hooks can only be installed once the
    // Application exists. Every hook appends its name to calls, so a test reads back what the
    // Application asked for and in what order.
    explicit Shell(ApplicationOptions options = {})
    {
        AppStateServices services;
        // The settings file lies in this Shell's own temporary folder, so no test sees another's
        // settings; settingsOnDisk reads the same file.
        services.settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
        services.keyStore = std::make_shared<NoKeys>();
        services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
        // Both factories are shared with the members, so a test can reach the session factory
        // later, for example through factory->lastCallbacks.
        services.captures = captures;
        services.sessionFactory = factory;
        services.sessionStore = &sessions;
        // Only when the caller set no quitLoop: the default records "quitLoop" instead of ending
        // an event loop, and the quit tests wait for that entry.
        if (!options.quitLoop)
            options.quitLoop = [this] { calls.append(QStringLiteral("quitLoop")); };
        app = std::make_unique<Application>(std::move(services), std::move(options));
        WindowHooks hooks;
        // Returns a plain top-level widget; the title "Ostrevane" and the 900 x 760 size the
        // launch test checks are not set here.
        hooks.makeControlWindow = [this] {
            calls.append(QStringLiteral("makeControlWindow"));
            return new QWidget;
        };
        hooks.openPanels = [this] { calls.append(QStringLiteral("openPanels")); };
        hooks.rebuildPanels = [this] { calls.append(QStringLiteral("rebuildPanels")); };
        hooks.closePanels = [this] { calls.append(QStringLiteral("closePanels")); };
        hooks.focusSuggestionHUD = [this] { calls.append(QStringLiteral("focusSuggestionHUD")); };
        // The bool goes through arg as a number, so stealth off is recorded as "applyTaskbarPolicy
        // 0" and stealth on as "applyTaskbarPolicy 1".
        hooks.applyTaskbarPolicy = [this](bool stealth) {
            calls.append(QStringLiteral("applyTaskbarPolicy %1").arg(stealth));
        };
        // A test may call setWindowHooks again with its own set, as the placement test does.
        app->setWindowHooks(std::move(hooks));
    }

    // Lists the tray menu in order, a separator as "-" and any other action by its text, so a test
    // can compare the whole menu at once.
    QStringList menuTexts() const
    {
        QStringList texts;
        for (QAction* action : app->trayMenu().menu()->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    // Gives the first action whose text matches exactly, or nullptr when none does.
    QAction* menuAction(const QString& text) const
    {
        for (QAction* action : app->trayMenu().menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // The same path the constructor hands to QSettings.
    QString settingsPath() const { return dir.filePath(QStringLiteral("Ostrevane.conf")); }
    // The settings file as it is on disk now.
    QByteArray settingsOnDisk() const
    {
        QFile file(settingsPath());
        // A file that has not been written yet gives an empty array, so a contains check on it
        // fails.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared first, so the folder exists before sessions and the settings are built on it, and,
    // being destroyed last, outlives everything that writes into it.
    QTemporaryDir dir;
    SessionStore sessions{dir.filePath(QStringLiteral("sessions"))};
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<test::ScriptedSessionFactory> factory =
        std::make_shared<test::ScriptedSessionFactory>(captures, Clock::system());
    QStringList calls;
    // Declared last, so it is destroyed first, before the session store, the factories and the
    // folder it was given.
    std::unique_ptr<Application> app;
};

// Options whose sleep bus cannot connect; every other option keeps its default.
ApplicationOptions withoutSystemBus()
{
    ApplicationOptions options;
    options.sleepBus = unreachableBus();
    return options;
}

} // namespace

TEST(Shell, LaunchOpensTheControlWindowThenPanelsAndSaysHotKeysAreUnavailableOffscreen)
{
    test::ConsoleCapture console;
    Shell shell(withoutSystemBus());
    shell.app->launch();
    // The second launch must add no calls: the expected list holds each hook once.
    shell.app->launch(); // once only
    // The control window is made before the taskbar policy is applied, and both come before the
    // panels open.
    EXPECT_EQ(shell.calls, QStringList({"makeControlWindow", "applyTaskbarPolicy 0", "openPanels"}));

    QWidget* window = Application::findControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ostrevane"));
    EXPECT_EQ(window->size(), QSize(900, 760));
    // The window is not deleted when closed and closing the last window does not end the program,
    // which the close-and-show-again test relies on.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    const QString log = console.lines().join(u'\n');
    // Exactly one line despite the two launches.
    EXPECT_EQ(log.count(QStringLiteral("global hot keys are unavailable")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("no system tray here")));
    EXPECT_TRUE(log.contains(QStringLiteral("no system bus")));

    // Stealth reaches the taskbar policy on the next loop pass.
    shell.app->state().settings()->setStealthMode(true);
    // Waits rather than checking at once, since the change is applied later.
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("applyTaskbarPolicy 1")); }));
    EXPECT_TRUE(shell.app->trayMenu().stealthAction()->isChecked());
    // Puts stealth back off before the Shell goes.
    shell.app->state().settings()->setStealthMode(false);
}

// The hooks are replaced: making the window is no longer recorded, and panelFrames reports no
// panels, so placement has nothing to keep clear of.
TEST(Shell, TheControlWindowOpensWhollyOnTheScreenAlsoWithNoPanelToKeepClearOf)
{
    Shell shell(withoutSystemBus());
    WindowHooks hooks;
    hooks.makeControlWindow = [] { return new QWidget; };
    hooks.panelFrames = [] { return QList<ControlWindowPlacement::Panel>(); };
    shell.app->setWindowHooks(std::move(hooks));
    shell.app->launch();
    QWidget* window = Application::findControlWindow();
    ASSERT_NE(window, nullptr);
    // The offscreen screen is narrower than the window is made.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A precondition: were the screen 900 wide or more, the window would fit as made and the check
    // below would prove nothing.
    ASSERT_LT(screen.width(), 900);
    EXPECT_TRUE(screen.contains(window->frameGeometry()));
    // The height stays 760, so the window is fitted to the screen by its width or position alone.
    EXPECT_EQ(window->height(), 760);
}

TEST(Shell, TrayMenuEntriesInOrderWithUpdatesOnlyWhenConfigured)
{
    // Built without checkForUpdates, so no update entry appears.
    Shell plain(withoutSystemBus());
    EXPECT_EQ(plain.menuTexts(),
              QStringList({"Show Control Window", "Start Session", "-", "Toggle Suggestion HUD", "Toggle Translation HUD",
                           "-", "Stealth Mode", "Show Debug Menu", "-", "Quit Ostrevane"}));
    EXPECT_EQ(plain.app->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    int checks = 0;
    ApplicationOptions options = withoutSystemBus();
    options.checkForUpdates = [&] { ++checks; };
    Shell updating(std::move(options));
    // The plain menu has ten entries with its last separator at index 8; with updates configured,
    // "Check for Updates…" sits between that separator and Quit, so mid(8) yields exactly those
    // three.
    EXPECT_EQ(updating.menuTexts().mid(8), QStringList({"-", "Check for Updates…", "Quit Ostrevane"}));
    updating.menuAction(QStringLiteral("Check for Updates…"))->trigger();
    EXPECT_EQ(checks, 1);
}

TEST(Shell, MenuActionsDriveTheStateAndTheControlWindowIsFoundNotRemade)
{
    Shell shell(withoutSystemBus());
    AppState& state = shell.app->state();
    // The starting visibility is read rather than assumed, so only the flip is tested.
    const bool hud = state.hudVisible();
    shell.menuAction(QStringLiteral("Toggle Suggestion HUD"))->trigger();
    EXPECT_EQ(state.hudVisible(), !hud);

    // A panel titled like the control window never counts.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.setWindowTitle(QStringLiteral("Ostrevane"));
    panel.show();
    shell.menuAction(QStringLiteral("Show Debug Menu"))->trigger();
    // Triggered twice: a toggle would end hidden, while showing leaves it visible.
    shell.menuAction(QStringLiteral("Show Debug Menu"))->trigger();
    EXPECT_TRUE(state.settings()->debugMenuVisible()); // shows, does not toggle
    // Showing the debug menu brings the control window up, yet it is made only once.
    EXPECT_EQ(shell.calls.count(QStringLiteral("makeControlWindow")), 1);
    QWidget* window = Application::findControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window, &panel);
    EXPECT_TRUE(window->isVisible());

    // Closed, it stays, and is shown again rather than made anew.
    window->close();
    shell.menuAction(QStringLiteral("Show Control Window"))->trigger();
    EXPECT_EQ(Application::findControlWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shell.calls.count(QStringLiteral("makeControlWindow")), 1);
}

TEST(Shell, QuitSavesFirstThenClosesThePanelsThenEndsTheLoopOnce)
{
    Shell shell(withoutSystemBus());
    shell.app->launch();
    // The launch's calls are dropped so that only the quit's calls are compared.
    shell.calls.clear();
    QSignalSpy aboutToQuit(shell.app.get(), &Application::aboutToQuit);
    shell.app->quitAction()->trigger();
    shell.app->requestQuit(); // a second request while the first runs changes nothing
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
    // A short wait after the loop ends, so a late second run of the quit would still show up in
    // calls.
    QTest::qWait(50);
    EXPECT_EQ(shell.calls, QStringList({"closePanels", "quitLoop"}));
    ASSERT_EQ(aboutToQuit.size(), 1);
    // One aboutToQuit emission, whose first argument is true.
    EXPECT_TRUE(aboutToQuit.first().first().toBool());
}

TEST(Shell, QuitSaysWhetherASessionWasSaved)
{
    struct Case {
        const char* what;
        bool start;
        bool cue;
        QString line;
    };
    // Each case gives the setup and the line the quit must log: no session, a started session with
    // nothing in it, and a started session holding one cue.
    const Case cases[] = {
        {"no session", false, false, QStringLiteral("[Shell] no session to save; quitting")},
        {"a session with nothing in it", true, false, QStringLiteral("[Shell] the session held nothing to save; quitting")},
        {"a session with a cue", true, true, QStringLiteral("[Shell] session saved; quitting")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell(withoutSystemBus());
        // Every session this factory builds in this case gets a scripted language model.
        shell.factory->languageModel = [](const QString&) { return std::make_shared<test::ScriptedLanguageModel>(); };
        AppState& state = shell.app->state();
        if (c.start) {
            // Waits until the session controller reports it can start, since that does not hold at
            // once.
            ASSERT_TRUE(test::waitUntil([&] { return state.session()->canStart(); }));
            state.session()->startSession();
            ASSERT_TRUE(state.session()->isRunning());
        }
        if (c.cue) {
            // Delivers a cue through the callbacks the factory kept from the last session it
            // built, as a running session would.
            shell.factory->lastCallbacks.onSuggestion(
                Suggestion::make(CueKind::Question, QStringLiteral("Is the budget fixed?"), std::nullopt,
                                 QDateTime::currentDateTimeUtc()));
            ASSERT_TRUE(test::waitUntil([&] { return state.suggestions()->rowCount() == 1; }));
        }
        // Capture starts after the setup, so only the quit's lines are counted.
        test::ConsoleCapture console;
        shell.app->requestQuit();
        ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
        const QString log = console.lines().join(u'\n');
        EXPECT_TRUE(log.contains(c.line)) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("quitting")), 2) << log.toStdString(); // the start and the end
        const std::optional<QString> folder = shell.sessions.sessionsDirectory();
        ASSERT_TRUE(folder);
        // A session file appears only in the case with a cue; the empty session leaves the folder
        // without any .json file.
        EXPECT_EQ(QDir(*folder).entryList({QStringLiteral("*.json")}, QDir::Files).size(), c.cue ? 1 : 0);
    }
}

TEST(Shell, QuittingWritesTheSettingsThatWaitForTheDisk)
{
    Shell shell(withoutSystemBus());
    shell.app->state().brief()->setMeetingTopic(QStringLiteral("Renewal"));
    // The store holds the new topic at once, even though the file does not yet.
    EXPECT_EQ(shell.app->state().settingsStore().value(QStringLiteral("meetingTopic")), QStringLiteral("Renewal"));
    QTest::qWait(50);
    // Written once the changes pause; the quit does not wait for that.
    ASSERT_FALSE(shell.settingsOnDisk().contains("meetingTopic=Renewal"));
    shell.app->requestQuit();
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
    EXPECT_TRUE(shell.settingsOnDisk().contains("meetingTopic=Renewal")) << shell.settingsOnDisk().toStdString();
}

TEST(Shell, WithoutATrayClosingTheControlWindowQuitsThroughTheSave)
{
    // Offscreen there is no tray host; the test depends on that.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    test::ConsoleCapture console;
    Shell shell(withoutSystemBus());
    shell.app->launch();
    QWidget* window = Application::findControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(console.lines().join(u'\n').contains(
        QStringLiteral("no system tray here: closing the control window quits Ostrevane, saving a running session first")));
    EXPECT_FALSE(shell.app->isQuitting());
    window->close();
    // Closing the window starts the quit at once; the loop ends later.
    EXPECT_TRUE(shell.app->isQuitting());
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
    const QString log = console.lines().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("control window closed with no tray icon to come back through: quitting")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("no session to save; quitting")));
}

TEST(Shell, CtrlQInTheControlWindowQuits)
{
    Shell shell(withoutSystemBus());
    shell.app->showControlWindow();
    QWidget* window = Application::findControlWindow();
    ASSERT_NE(window, nullptr);
    // The quit action joins the window so that its Ctrl+Q shortcut works there.
    window->addAction(shell.app->quitAction());
    window->activateWindow();
    // An action's shortcut fires only while its window is active, so the window is made active
    // before the key click.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
}

TEST(Shell, SigtermGoesThroughTheQuitPath)
{
    Shell shell(withoutSystemBus());
    QuitSignalWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    // The watcher's signal goes to the same requestQuit that the tray's Quit uses.
    QObject::connect(&watcher, &QuitSignalWatcher::received, shell.app.get(), &Application::requestQuit);
    QSignalSpy received(&watcher, &QuitSignalWatcher::received);
    shell.app->state().settings()->setSummaryLanguage(QStringLiteral("German"));
    // raise returns 0 when the signal was sent.
    ASSERT_EQ(::raise(SIGTERM), 0); // the process lives on: the handler only notes it
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("quitLoop")); }));
    // What waited for the disk is written on the way out.
    EXPECT_TRUE(shell.settingsOnDisk().contains("summaryLanguage=German")) << shell.settingsOnDisk().toStdString();
    ASSERT_EQ(received.size(), 1);
    // The signal's argument carries the signal number.
    EXPECT_EQ(received.first().first().toInt(), SIGTERM);
    EXPECT_TRUE(shell.app->isQuitting());
}

TEST(Shell, WakeFromLogindAndScreenChangesRebuildThePanelsOnce)
{
    // A stand-in logind on the test session bus, under its real bus name.
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.isConnected());
    // The connection takes logind's well-known name, so its signals come from the owner of that
    // name.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    ApplicationOptions options;
    // The Application watches the session bus here instead of the system bus.
    options.sleepBus = QDBusConnection::sessionBus();
    Shell shell(std::move(options));
    shell.app->launch();
    shell.calls.clear();

    const auto sleepSignal = [](bool sleeping) {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"),
                                                          QStringLiteral("PrepareForSleep"));
        // PrepareForSleep carries a single bool: true on going to sleep, false on waking.
        message << sleeping;
        return message;
    };
    // Going to sleep is not waking; a signal from any other sender is not logind's.
    ASSERT_TRUE(logind.send(sleepSignal(true)));
    ASSERT_TRUE(QDBusConnection::sessionBus().send(sleepSignal(false)));
    // Time enough for either signal to be handled had it counted.
    QTest::qWait(300);
    EXPECT_TRUE(shell.calls.isEmpty()) << shell.calls.join(u',').toStdString();

    ASSERT_TRUE(logind.send(sleepSignal(false)));
    ASSERT_TRUE(test::waitUntil([&] { return shell.calls.contains(QStringLiteral("rebuildPanels")); }));

    // Several screen signals at once make one rebuild.
    shell.calls.clear();
    QSignalSpy changed(shell.app.get(), &Application::systemChanged);
    // Two geometry changes emitted back to back must collapse into one rebuild and one
    // systemChanged.
    emit QGuiApplication::primaryScreen()->geometryChanged(QRect(0, 0, 800, 600));
    emit QGuiApplication::primaryScreen()->geometryChanged(QRect(0, 0, 800, 600));
    QTest::qWait(50);
    EXPECT_EQ(shell.calls, QStringList({"rebuildPanels"}));
    EXPECT_EQ(changed.size(), 1);
    // The name and the connection are given up so that no later test finds them on the bus.
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

TEST(SingleInstance, LaterLaunchReachesTheFirstOverTheSocketAndGarbageIsIgnored)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("ostrevane.socket"));

    // A socket file left by a program that died: nobody answers, and the first launch takes over.
    {
        // A socket bound but never listened on and then closed: the file remains with nobody
        // behind it, as a crashed program would leave it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address and a copy of at most one byte less than sun_path keep the path
        // terminated.
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance first(path);
    // Asking through the dead socket file gets no answer within 500 ms.
    EXPECT_FALSE(first.notifyRunningInstance(500ms));
    // Listening succeeds even though the old socket file is still there.
    ASSERT_TRUE(first.listen());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    QLocalSocket stranger;
    stranger.connectToServer(path);
    ASSERT_TRUE(stranger.waitForConnected(2000));
    // A line that is not a request from a later launch must bring no showRequested.
    stranger.write("rm -rf /\n");
    stranger.flush();
    QTest::qWait(200);
    EXPECT_EQ(shown.size(), 0);

    // The later launch blocks while it asks, so it runs beside this loop.
    bool answered = false;
    // notifyRunningInstance blocks until it is answered, so it runs on its own thread while this
    // thread's loop serves the listener; answered is read only after join.
    std::thread later([&] { answered = SingleInstance(path).notifyRunningInstance(2s); });
    ASSERT_TRUE(test::waitUntil([&] { return shown.size() == 1; }));
    later.join();
    EXPECT_TRUE(answered);
}

TEST(SingleInstance, DefaultSocketIsInTheUsersRuntimeFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR there is nothing to compare the path with.
    if (runtime.isEmpty())
        GTEST_SKIP() << "no XDG_RUNTIME_DIR";
    EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(runtime));
}

TEST(Shell, TrayIconDrawsFromTheProgramsResources)
{
    Shell shell(withoutSystemBus());
    // Read from the Qt resource path and rendered at 128 x 128.
    const QPixmap icon = QIcon(QStringLiteral(":/ostrevane/ostrevane.svg")).pixmap(128, 128);
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.toImage();
    // The centre pixel is fully opaque and the corner fully transparent.
    EXPECT_EQ(image.pixelColor(64, 64).alpha(), 255); // the mark fills its middle
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);     // and leaves its corners clear
    // The rendering is kept beside the build for a look; whether the save succeeds is not checked.
    icon.save(qEnvironmentVariable("OSTREVANE_BUILD_DIR") + QStringLiteral("/shell-tray-icon.png"));
}
