#pragma once

#include "core/CueBoard.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "engine/MeetingPipeline.h"
#include "hud/PinnedCuePanelFactory.h"
#include "ui/Motion.h"

#include "tests/core/AppStateProbe.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ostrevane::test {

// The views animate nothing in these tests unless one asks for it: every fade is at its end at once.
inline const bool kPanelsWithoutMotion = [] {
    Motion::setDurationScale(0);
    return true;
}();

// A real AppState for the HUD windows: its own settings file, a manual clock, a recording clipboard,
// the real pinned-cue panels, and sessions built from scripted parts (so a rewording can run).
struct HUDTestState {
    HUDTestState()
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = &desktop;
        services.pinnedWindows = pinnedWindows;
        factory->cueModel = cueModel;
        state = std::make_unique<AppState>(std::move(services));
    }

    ~HUDTestState()
    {
        endSessionQuietly(state.get());
        state->cues()->unpinAll();
        state.reset();
        // Panels released with deleteLater go now, while their clock and clipboard still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString settingsPath() const { return dir.filePath(QStringLiteral("Ostrevane.conf")); }

    Suggestion cue(CueKind kind, const QString& text, std::optional<QString> script = std::nullopt) const
    {
        return Suggestion::make(kind, text, std::move(script), clock.wallNow());
    }

    // Saves a picture of `widget` beside the test build for a look by eye.
    static QString grab(QWidget& widget, const QString& name)
    {
        const QString path = QDir::current().filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(widget.grab().save(path));
        return path;
    }

    QTemporaryDir dir;
    ManualClock clock;
    FakeDesktopServices desktop;
    std::shared_ptr<PinnedCuePanelFactory> pinnedWindows = std::make_shared<PinnedCuePanelFactory>(desktop);
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedLanguageModel> cueModel = std::make_shared<ScriptedLanguageModel>();
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, clock);
    std::unique_ptr<AppState> state;
};

} // namespace ostrevane::test
