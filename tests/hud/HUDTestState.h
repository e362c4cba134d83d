#pragma once

#include "core/CueBoard.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "engine/MeetingPipeline.h"
#include "hud/ScreenPinnedCueWindows.h"
#include "records/SessionStore.h"
#include "ui/Motion.h"

#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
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

#include <cstdlib>
#include <memory>
#include <optional>

namespace ostrevane::test {

// The views animate nothing in these tests unless one asks for it: every fade is at its end at once.
inline const bool kPanelsWithoutMotion = [] {
    Motion::setDurationScale(0);
    return true;
}();

// A grab of a panel, read at the places of the widgets inside it.
struct PanelPicture {
    explicit PanelPicture(QWidget& panel) : panel(panel), image(panel.grab().toImage()) {}

    QColor at(const QWidget* widget, QPoint point) const { return image.pixelColor(widget->mapTo(&panel, point)); }

    // The most vivid colour inside `widget`: where its glyphs are drawn in their full colour.
    QColor mostVivid(const QWidget* widget) const
    {
        QColor best;
        qreal bestScore = -1;
        forEachPixel(widget, [&](const QColor& color) {
            const qreal score = color.hsvSaturationF() * color.valueF();
            if (score > bestScore) {
                bestScore = score;
                best = color;
            }
        });
        return best;
    }

    // How many pixels inside `widget` are clearly lighter than `fill`: the text drawn there.
    int inkOver(const QWidget* widget, const QColor& fill) const
    {
        int count = 0;
        forEachPixel(widget, [&](const QColor& color) { count += qGray(color.rgb()) > qGray(fill.rgb()) + 60; });
        return count;
    }

    template <typename Visit>
    void forEachPixel(const QWidget* widget, Visit visit) const
    {
        const QRect area = QRect(widget->mapTo(&panel, QPoint(0, 0)), widget->size()).intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                visit(image.pixelColor(x, y));
        }
    }

    QWidget& panel;
    QImage image;
};

// Whether two colours, alpha included, are within a few steps of each other.
inline bool nearColor(const QColor& a, const QColor& b, int tolerance = 4)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// A real AppState for the HUD windows: its own settings file and session folder, a manual clock, a recording
// clipboard, the real pinned-cue panels, sessions built from scripted parts (so a rewording can run) and a
// driver that brings them to the states the panels show.
struct HUDTestState {
    HUDTestState()
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.clock = &clock;
        services.desktop = &desktop;
        services.pinnedWindows = pinnedWindows;
        services.sessionStore = &store;
        factory->cueModel = cueModel;
        state = std::make_unique<AppState>(std::move(services));
        driver.emplace(*state, *factory);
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
        // A folder of the build tree, never the working directory: a run from the sources must not leave
        // pictures among them.
        QDir folder(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/hud-grabs"));
        folder.mkpath(QStringLiteral("."));
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(widget.grab().save(path));
        return path;
    }

    QTemporaryDir dir;
    ManualClock clock;
    FakeDesktopServices desktop;
    std::shared_ptr<ScreenPinnedCueWindows> pinnedWindows = std::make_shared<ScreenPinnedCueWindows>(desktop);
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedLanguageModel> cueModel = std::make_shared<ScriptedLanguageModel>();
    SessionStore store{dir.path()};
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, clock);
    // Made over the state, and kept past it: the factory's summary model goes through it.
    std::optional<SessionDriver> driver;
    std::unique_ptr<AppState> state;
};

} // namespace ostrevane::test
