#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "tests/core/AppStateProbe.h"
#include "tests/core/ScriptedAppStateServices.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include "records/SessionStore.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace ostrevane::test {

// A real AppState over its own settings file whose sessions are built from scripted parts: fake captures
// (their starts can be held), a fake transcription engine and scripted language models.
class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        store.emplace(dir.filePath(QStringLiteral("sessions")));
        services.sessionStore = &*store;
        factory->languageModel = [this](const QString&) -> std::shared_ptr<LanguageModel> { return model; };
        state = std::make_unique<AppState>(std::move(services));
    }

    void TearDown() override
    {
        endSessionQuietly(state.get());
        windows.clear();
    }

    // A shown, active top-level window of the given size holding `content`.
    template <typename W>
    W* show(std::unique_ptr<W> content, QSize size = {900, 760})
    {
        W* widget = content.get();
        widget->resize(size);
        widget->show();
        QApplication::setActiveWindow(widget);
        QApplication::processEvents();
        windows.push_back(std::unique_ptr<QWidget>(content.release()));
        return widget;
    }

    // Saves a grab for a look with the file viewer: <build>/control-pngs/<name>.png.
    static void savePng(QWidget* widget, const QString& name)
    {
        const QString folder = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + "/control-pngs";
        QDir().mkpath(folder);
        for (int round = 0; round < 4; ++round) // a nested layout settles over several passes
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(widget->grab().save(folder + "/" + name + ".png"));
    }

    QTemporaryDir dir;
    std::optional<SessionStore> store;
    std::shared_ptr<FakeCaptureFactory> captures = std::make_shared<FakeCaptureFactory>();
    std::shared_ptr<ScriptedLanguageModel> model = std::make_shared<ScriptedLanguageModel>();
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, Clock::system());
    std::unique_ptr<AppState> state;
    std::vector<std::unique_ptr<QWidget>> windows;
};

} // namespace ostrevane::test
