#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "records/SessionStore.h"
#include "tests/core/AppStateProbe.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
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

// A real AppState over its own settings file, a manual clock, a recording desktop layer and a scripted
// session factory whose last session a test can feed lines through, the way the pipeline delivers them.
class SessionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = &desktop;
        store.emplace(dir.path());
        services.sessionStore = &*store;
        state = std::make_unique<AppState>(std::move(services));
    }

    void TearDown() override { endSessionQuietly(state.get()); }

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
    std::unique_ptr<AppState> state;
};

} // namespace ostrevane::test
