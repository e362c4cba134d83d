#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "records/SessionStore.h"
#include "ui/Motion.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/FakePinnedCueWindows.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/PlaceholderReports.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace ostrevane::test {

// The views animate nothing in these tests unless one asks for it: every fade is at its end at once.
inline const bool kViewsWithoutMotion = [] {
    Motion::setDurationScale(0);
    return true;
}();

// A real AppState over its own settings file and session folder, a manual clock, a recording desktop layer,
// fake pinned panels, placeholder reports, a scripted model for questions and a driver that brings the
// session to the states the HUD's views show.
struct HUDViewTestState {
    // `realDesktop`: the program's own desktop layer in place of the recording one.
    explicit HUDViewTestState(DesktopServices* realDesktop = nullptr)
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = realDesktop ? realDesktop : &desktop;
        services.pinnedWindows = windows;
        services.recognizerFactory = recognizers;
        services.renderReport = placeholderReportRenderer(reports);
        services.sessionStore = &store;
        factory->languageModel = [this](const QString&) -> std::shared_ptr<LanguageModel> { return questionModel; };
        state = std::make_unique<AppState>(std::move(services));
        driver.emplace(*state, *factory);
    }
    ~HUDViewTestState()
    {
        // A load held in Loading owns its engine, which owns the recognizer factory: it ends first.
        recognizers->release();
        if (state->session()->isGeneratingSummary())
            driver->answerDebrief();
        endSessionQuietly(state.get());
    }

    Suggestion cue(const QString& text, CueKind kind = CueKind::Question,
                   std::optional<QString> script = std::nullopt)
    {
        return Suggestion::make(kind, text, std::move(script), clock.wallNow());
    }
    // `count` cues, newest first, named "cue <n>" with n counting down from `count`.
    QList<Suggestion> cues(int count)
    {
        QList<Suggestion> list;
        for (int n = count; n >= 1; --n)
            list.append(cue(QStringLiteral("cue %1").arg(n)));
        return list;
    }

    QTemporaryDir dir;
    ManualClock clock;
    FakeDesktopServices desktop;
    std::shared_ptr<FakePinnedCueWindowFactory> windows = std::make_shared<FakePinnedCueWindowFactory>();
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedLanguageModel> questionModel = std::make_shared<ScriptedLanguageModel>();
    std::shared_ptr<FakeSpeechRecognizerFactory> recognizers = std::make_shared<FakeSpeechRecognizerFactory>();
    std::shared_ptr<PlaceholderReports> reports = std::make_shared<PlaceholderReports>();
    SessionStore store{dir.path()};
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, clock);
    // Made over the state, and kept past it: the factory's summary model goes through it.
    std::optional<SessionDriver> driver;
    std::unique_ptr<AppState> state;
};

// Runs the queued deliveries and the deletions they schedule.
inline void settle()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace ostrevane::test
