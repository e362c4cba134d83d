#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "tests/core/AppStateFixture.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeCaptures.h"

#include <QSettings>

#include <memory>
#include <optional>

namespace ostrevane::test {

// For the tabs' tests that need sessions: an AppState over what an AppStateFixture holds (its settings file,
// key store, recognizers, attachment reader, session store, desktop and clock) whose sessions are built from
// scripted parts over fake captures and whose reports are placeholders, and a driver that runs them.
struct TabSessions {
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedSessionFactory> factory;
    std::optional<SessionDriver> driver; // over the state made last

    std::unique_ptr<AppState> make(AppStateFixture& fixture)
    {
        driver.reset();
        factory = std::make_shared<ScriptedSessionFactory>(captures, fixture.clock ? *fixture.clock : Clock::system());
        AppStateServices services = scriptedAppStateServices(fixture.dir, captures, factory);
        services.settings = std::make_unique<QSettings>(fixture.settingsPath(), QSettings::IniFormat);
        services.keyStore = fixture.realKeyStore ? fixture.realKeyStore : std::shared_ptr<KeyStore>(fixture.keyStore);
        services.recognizerFactory = fixture.recognizerFactory;
        services.readAttachment = fixture.readAttachment;
        services.clock = fixture.clock;
        if (!fixture.sessionStore)
            fixture.sessionStore.emplace(fixture.dir.path());
        services.sessionStore = &*fixture.sessionStore;
        services.desktop = fixture.desktop;
        services.pinnedWindows = fixture.pinnedWindows;
        auto state = std::make_unique<AppState>(std::move(services));
        driver.emplace(*state, *factory);
        return state;
    }
};

} // namespace ostrevane::test
