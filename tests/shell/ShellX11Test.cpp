// The shell on a real X server with a window manager and a tray host: the icon docks, and the
// four Ctrl+Shift hot keys reach the state through xdotool key presses.

#include "core/AppSettings.h"
#include "core/CueBoard.h"
#include "shell/Application.h"
#include "shell/TrayMenu.h"
#include "records/SessionStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/PlaceholderReports.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

class NoKeys final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override { co_return Result<void>(); }
};

void press(const QString& keys)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0) << keys.toStdString();
}

// The X11 windows on screen whose name is exactly `name`.
QStringList windowsNamed(const QString& name)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QLatin1Char('^') + name + QLatin1Char('$')});
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&] { done = true; });
    if (!test::waitUntil([&] { return done; }, 10s)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(ShellOnX11, TrayIconDocksAndTheFourHotKeysReachTheState)
{
    QTemporaryDir dir;
    AppStateServices services;
    services.settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
    services.keyStore = std::make_shared<NoKeys>();
    services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    services.captures = captures;
    // Sessions on scripted parts, saved in the temporary folder with placeholder reports.
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, Clock::system());
    services.sessionFactory = factory;
    SessionStore store(dir.path());
    services.sessionStore = &store;
    services.renderReport = test::placeholderReportRenderer();
    ApplicationOptions options;
    options.sleepBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
    Application app(std::move(services), std::move(options));
    int rebuilds = 0;
    int focused = 0;
    WindowHooks hooks;
    hooks.makeControlWindow = [] { return new QWidget; };
    hooks.rebuildPanels = [&] { ++rebuilds; };
    hooks.focusSuggestionHUD = [&] { ++focused; };
    app.setWindowHooks(std::move(hooks));

    test::ConsoleCapture console;
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5s)) << "needs the tray host";
    app.launch();
    EXPECT_FALSE(console.lines().join(u'\n').contains(QStringLiteral("no system tray")));
    EXPECT_FALSE(console.lines().join(u'\n').contains(QStringLiteral("hot keys are unavailable")));

    AppState& state = app.state();
    // Every combination was free: all four are registered, and the views may name them.
    EXPECT_EQ(state.registeredHotKeys(), AppState::HotKey::ToggleHUD | AppState::HotKey::DebugMenu |
                                             AppState::HotKey::Rebuild | AppState::HotKey::Ask);
    // The tray icon's window has a name of its own: only the control window goes by the program's.
    QWidget* control = Application::findControlWindow();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !windowsNamed(QStringLiteral("Tray icon")).isEmpty(); }, 5s));
    EXPECT_EQ(windowsNamed(QStringLiteral("Ostrevane")), QStringList{QString::number(control->winId())});

    const bool hud = state.hudVisible();
    press(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(test::waitUntil([&] { return state.hudVisible() != hud; }, 5s));

    const bool debug = state.settings()->debugMenuVisible();
    press(QStringLiteral("ctrl+shift+d"));
    ASSERT_TRUE(test::waitUntil([&] { return state.settings()->debugMenuVisible() != debug; }, 5s));

    press(QStringLiteral("ctrl+shift+r"));
    ASSERT_TRUE(test::waitUntil([&] { return rebuilds == 1; }, 5s));

    // Nothing to ask about: the HUD and the focus stay as they are.
    ASSERT_FALSE(state.cues()->canAsk());
    state.setHudVisible(false);
    int focusRequests = 0;
    bool hudOnAtRequest = false;
    QObject::connect(state.cues(), &CueBoard::askFocusRequested, &state, [&] {
        ++focusRequests;
        hudOnAtRequest = state.hudVisible();
    });
    press(QStringLiteral("ctrl+shift+Return"));
    QTest::qWait(300);
    EXPECT_FALSE(state.hudVisible());
    EXPECT_EQ(focusRequests, 0);
    EXPECT_EQ(focused, 0);

    // With the transcript of a session that ended to ask about: the HUD comes on before the focus tick rises.
    test::SessionDriver driver(state, *factory);
    driver.say(Utterance::make(Speaker::Them, QStringLiteral("Any questions?"), QDateTime::currentDateTimeUtc()));
    driver.stop();
    ASSERT_FALSE(state.session()->isRunning());
    ASSERT_TRUE(state.cues()->canAsk());
    press(QStringLiteral("ctrl+shift+Return"));
    ASSERT_TRUE(test::waitUntil([&] { return focused == 1; }, 5s));
    EXPECT_TRUE(state.hudVisible());
    EXPECT_EQ(focusRequests, 1);
    EXPECT_TRUE(hudOnAtRequest);
}
