#include "core/AppState.h"
#include "core/AppSettings.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"

#include "platform/Clock.h"
#include "tests/core/AppStateFixture.h"
#include "tests/support/CategoryLog.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A factory whose models take a while: each create() waits on the manual clock.
class SlowFactory final : public SpeechRecognizerFactory {
public:
    explicit SlowFactory(Clock& clock) : m_clock(clock) {}
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) override
    {
        co_await sleepFor(m_clock, 1000ms);
        co_return co_await inner.create(std::move(config));
    }
    test::FakeSpeechRecognizerFactory inner;

private:
    Clock& m_clock;
};

struct ModelFixture : test::AppStateFixture {
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    std::vector<ModelStatus> seen;

    ModelFixture() { recognizerFactory = factory; }

    std::unique_ptr<AppState> makeWatched()
    {
        auto state = make();
        OnDeviceModel* model = state->onDeviceModel();
        QObject::connect(model, &OnDeviceModel::modelStatusChanged, model,
                         [this, model] { seen.push_back(model->modelStatus()); });
        return state;
    }
};

} // namespace

TEST(AppStateModel, LaunchWithTheCloudEngineMakesNoEngine)
{
    ModelFixture f;
    auto state = f.makeWatched();
    test::CategoryLog log("com.dunmorra.Ostrevane.AppState");
    state->loadModel();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("loadModel() called (mode=deepgram)"),
                                        QStringLiteral("transcription mode is cloud, skipping Whisper load")}));
    EXPECT_EQ(state->onDeviceModel()->whisperEngine(), nullptr);
    EXPECT_TRUE(f.factory->configs.empty());
    EXPECT_EQ(state->onDeviceModel()->modelStatus(), ModelStatus::idle());
}

TEST(AppStateModel, LaunchWithWhisperLoadsOnceAndMirrorsLoadingThenReady)
{
    ModelFixture f;
    f.seed("transcriptionMode=whisper\n");
    auto state = f.makeWatched();
    EXPECT_FALSE(state->session()->canStart());
    test::CategoryLog log("com.dunmorra.Ostrevane.AppState");
    state->loadModel();
    ASSERT_NE(state->onDeviceModel()->whisperEngine(), nullptr);
    EXPECT_EQ(log.lines().value(0), QStringLiteral("loadModel() called (mode=whisper)"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("dispatching engine.load() in detached task")));
    // The mirror is applied on a later pass, never inside the report.
    EXPECT_EQ(state->onDeviceModel()->modelStatus(), ModelStatus::idle());
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus().isReady(); }));
    EXPECT_EQ(f.seen, (std::vector<ModelStatus>{ModelStatus::loading(), ModelStatus::ready()}));
    // The load's own task says when it began and when the engine's load returned, in that order.
    const QStringList lines = log.lines();
    const qsizetype dispatched = lines.indexOf(QStringLiteral("dispatching engine.load() in detached task"));
    const qsizetype began = lines.indexOf(QStringLiteral("detached task started, calling engine.load()"));
    const qsizetype returned = lines.indexOf(QStringLiteral("engine.load() returned"));
    EXPECT_TRUE(dispatched >= 0 && began > dispatched && returned > began) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(state->session()->canStart());
    EXPECT_EQ(f.factory->configs.size(), 1u);

    // Asking again, also through the setting, finds the engine.
    LocalWhisperEngine* engine = state->onDeviceModel()->whisperEngine();
    state->loadModel();
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    QCoreApplication::processEvents();
    EXPECT_EQ(state->onDeviceModel()->whisperEngine(), engine);
    EXPECT_EQ(f.factory->configs.size(), 1u);
    EXPECT_EQ(log.lines().count(QStringLiteral("whisperEngine already exists, skipping")), 2);
}

TEST(AppStateModel, AFailedLoadShowsItsMessageAndIsNeverStartedAgain)
{
    ModelFixture f;
    f.factory->failNextWith(QStringLiteral("Model download failed: no network."));
    auto state = f.makeWatched();
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    EXPECT_EQ(state->onDeviceModel()->whisperEngine(), nullptr); // made on a later pass
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus().state == ModelStatus::State::Failed; }));
    EXPECT_EQ(state->onDeviceModel()->modelStatus(), ModelStatus::failed(QStringLiteral("Model download failed: no network.")));
    EXPECT_EQ(f.seen.front(), ModelStatus::loading());
    EXPECT_FALSE(state->session()->canStart());
    EXPECT_EQ(state->session()->lastError(), std::nullopt);
    EXPECT_EQ(state->session()->status(), QStringLiteral("Idle"));

    for (TranscriptionMode mode : {TranscriptionMode::Deepgram, TranscriptionMode::Whisper, TranscriptionMode::Deepgram,
                                   TranscriptionMode::Whisper}) {
        state->settings()->setTranscriptionMode(mode);
        QCoreApplication::processEvents();
    }
    state->loadModel();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.factory->configs.size(), 1u);
    EXPECT_EQ(state->onDeviceModel()->modelStatus().state, ModelStatus::State::Failed);
    EXPECT_NE(state->onDeviceModel()->whisperEngine(), nullptr); // switching away keeps the engine
}

TEST(AppStateModel, ChoosingWhisperAgainWhileTheModelLoadsStartsNoSecondLoad)
{
    test::AppStateFixture f;
    ManualClock clock;
    auto factory = std::make_shared<SlowFactory>(clock);
    f.recognizerFactory = factory;
    auto state = f.make();
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus() == ModelStatus::loading(); }));
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    QCoreApplication::processEvents();
    clock.advance(1000ms);
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->modelStatus().isReady(); }));
    EXPECT_EQ(factory->inner.configs.size(), 1u);
}

TEST(AppStateModel, AStateGoneWhileItsModelLoadsIsLeftAlone)
{
    test::AppStateFixture f;
    ManualClock clock;
    auto factory = std::make_shared<SlowFactory>(clock);
    f.recognizerFactory = factory;
    auto state = f.make();
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    ASSERT_TRUE(test::waitUntil([&] { return state->onDeviceModel()->whisperEngine() != nullptr; }));
    QPointer<OnDeviceModel> model(state->onDeviceModel());
    state.reset();
    f.recognizerFactory.reset();
    clock.advance(1000ms); // the load ends with nobody to tell
    QCoreApplication::processEvents(); // the late status report finds nothing to update
    EXPECT_TRUE(model.isNull());
}
