#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "core/OnDeviceModel.h"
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
// (their starts can be held), a fake transcription engine and scripted language models; its on-device model
// is loaded by fake recognizers (their loads can be held or fail).
class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.emplace(dir.filePath(QStringLiteral("sessions")));
        factory->languageModel = [this](const QString&) -> std::shared_ptr<LanguageModel> { return model; };
        makeState();
    }

    void TearDown() override
    {
        recognizers->release();
        endSessionQuietly(state.get());
        windows.clear();
    }

    // A state over the same settings file, as a new launch of the program makes it: the windows of the old
    // one are closed first. The on-device model is loaded once per state, so a test that needs a second load
    // needs a second state.
    void makeState()
    {
        windows.clear();
        if (state)
            endSessionQuietly(state.get());
        state.reset();
        AppStateServices services = scriptedAppStateServices(dir, captures, factory);
        services.recognizerFactory = recognizers;
        services.keyStore = keyStore;
        services.sessionStore = &*store;
        state = std::make_unique<AppState>(std::move(services));
    }

    // Waits until the on-device model's load has come to `wanted`.
    bool modelStatusIs(ModelStatus::State wanted)
    {
        return waitUntil([&] { return state->onDeviceModel()->modelStatus().state == wanted; });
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
    std::shared_ptr<FakeSpeechRecognizerFactory> recognizers = std::make_shared<FakeSpeechRecognizerFactory>();
    // What the keyring holds, the same at every launch; its reads can be held.
    std::shared_ptr<FakeKeyStore> keyStore = std::make_shared<FakeKeyStore>();
    std::shared_ptr<ScriptedSessionFactory> factory = std::make_shared<ScriptedSessionFactory>(captures, Clock::system());
    std::unique_ptr<AppState> state;
    std::vector<std::unique_ptr<QWidget>> windows;
};

} // namespace ostrevane::test
