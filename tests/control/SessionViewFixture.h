#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "records/SessionStore.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/TestSupport.h"

#include "platform/FakeCapturePermissions.h"
#include "ui/DarkPalette.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ostrevane::test {

// Waits at `gate` until the test opens it.
inline QCoro::Task<> waitAt(Gate& gate)
{
    co_await gate.wait();
}

// A real AppState over its own settings file, a manual clock, a recording desktop layer and a scripted
// session factory whose last session a test can feed lines through, the way the pipeline delivers them, with
// a driver that takes sessions through starts and stops and placeholder reports that can be made to fail.
class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = &desktop;
        services.renderReport = placeholderReportRenderer(reports);
        store.emplace(dir.path());
        services.sessionStore = &*store;
        state = std::make_unique<AppState>(std::move(services));
        driver.emplace(*state, *factory);
    }

    void TearDown() override
    {
        // A stop the test held is let go and finished first.
        finishGate.open();
        while (driver->summaryModel->releaseNext()) {
        }
        EXPECT_TRUE(waitUntil([&] { return !state->session()->isFinalizing(); }));
        endSessionQuietly(state.get());
    }

    // Stops the running session and keeps it wrapping up before its debrief: the engine's last words are held
    // back until releaseFinish().
    void stopHeldAtTheEngine()
    {
        const std::shared_ptr<FakeTranscriptionEngine> engine = factory->lastEngine.lock();
        ASSERT_TRUE(engine && state->session()->isRunning()) << "no session runs";
        finishGate.close();
        engine->onFinish = [this] { return waitAt(finishGate); };
        state->session()->stopSession();
        ASSERT_TRUE(state->session()->isFinalizing());
    }
    void releaseFinish() { finishGate.open(); }

    // Ends whatever the last case left (a held stop is answered, a running session ended) and empties the
    // last session's results and the shown error, as a new case needs.
    void startOver()
    {
        releaseFinish();
        while (driver->summaryModel->releaseNext()) {
        }
        ASSERT_TRUE(waitUntil([&] { return !state->session()->isFinalizing(); }));
        endSessionQuietly(state.get());
        state->clearSession();
        state->session()->setLastError(std::nullopt);
    }

    // A line as the running session's pipeline delivers it.
    void say(Speaker speaker, const QString& text)
    {
        ASSERT_TRUE(factory->lastCallbacks.onUtterance) << "no session was started";
        factory->lastCallbacks.onUtterance(Utterance::make(speaker, text, clock.wallNow()));
    }

    // Where the grabs of a test go: a folder of the build tree, never the sources.
    static QString grabPath(const QString& name)
    {
        const QString root = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath());
        QDir folder(root + QStringLiteral("/control-grabs"));
        folder.mkpath(QStringLiteral("."));
        return folder.filePath(name + QStringLiteral(".png"));
    }

    // A dark window of a given width around a view, laid out at its natural height.
    static std::unique_ptr<QWidget> host(QWidget* view, int widthPx)
    {
        auto window = std::make_unique<QWidget>();
        DarkPalette::apply(window.get());
        window->setAutoFillBackground(true);
        view->setParent(window.get());
        window->resize(widthPx, 100);
        view->setGeometry(0, 0, widthPx, 100);
        return window;
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::optional<SessionStore> store;
    FakeDesktopServices desktop;
    FakeCapturePermissions permissions;
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, clock);
    std::shared_ptr<PlaceholderReports> reports = std::make_shared<PlaceholderReports>();
    std::unique_ptr<AppState> state;
    std::optional<SessionDriver> driver;
    Gate finishGate;
};

} // namespace ostrevane::test
