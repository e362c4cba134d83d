#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "ui/Motion.h"
#include "tests/core/AppStateProbe.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/FakePinnedCueWindows.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace ostrevane::test {

// The views animate nothing in these tests unless one asks for it: every fade is at its end at once.
inline const bool kViewsWithoutMotion = [] {
    Motion::setDurationScale(0);
    return true;
}();

// A real AppState over its own settings file, a manual clock, a recording desktop layer, fake pinned panels
// and a scripted model for questions, for the HUD's views.
struct HUDViewTestState {
    HUDViewTestState()
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = &desktop;
        services.pinnedWindows = windows;
        factory->languageModel = [this](const QString&) -> std::shared_ptr<LanguageModel> { return questionModel; };
        state = std::make_unique<AppState>(std::move(services));
    }
    ~HUDViewTestState() { endSessionQuietly(state.get()); }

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
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, clock);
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
