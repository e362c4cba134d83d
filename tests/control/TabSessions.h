#pragma once

#include "core/AppState.h"
#include "tests/core/AppStateFixture.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeCaptures.h"

#include <memory>
#include <optional>

namespace ostrevane::test {

// For the tabs' tests that need sessions: the AppState of an AppStateFixture whose sessions are built from
// scripted parts over fake captures and whose reports are placeholders, and a driver that runs them.
struct TabSessions {
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedSessionFactory> factory;
    std::optional<SessionDriver> driver; // over the state made last

    std::unique_ptr<AppState> make(AppStateFixture& fixture)
    {
        driver.reset();
        factory = std::make_shared<ScriptedSessionFactory>(captures, fixture.clock ? *fixture.clock : Clock::system());
        fixture.captures = captures;
        fixture.sessionFactory = factory;
        fixture.renderReport = placeholderReportRenderer();
        auto state = fixture.make();
        driver.emplace(*state, *factory);
        return state;
    }
};

} // namespace ostrevane::test
