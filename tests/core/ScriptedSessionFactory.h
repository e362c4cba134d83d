#pragma once

#include "engine/SessionFactory.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"
#include "core/AppState.h"
#include "core/SessionController.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ostrevane::test {

// Builds sessions from scripted parts: the language models the test hands out, a fake transcription engine, the
// test's captures and clock. Keeps what the last session was wired to, so a test can deliver results the way
// the pipeline does.
class ScriptedSessionFactory : public SessionFactory {
public:
    ScriptedSessionFactory(std::shared_ptr<CaptureFactory> captures, Clock& clock)
        : m_captures(std::move(captures)), m_clock(clock)
    {
    }

    bool relayConfigured() const override { return relay; }

    std::shared_ptr<LanguageModel> makeLanguageModel(const QString& modelID, const SessionKeys&) override
    {
        requestedModels.append(modelID);
        return languageModel ? languageModel(modelID) : nullptr;
    }

    Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot& snapshot,
                                                          MeetingPipeline::Callbacks callbacks,
                                                          EngineCallbacks engine) override
    {
        if (refusal)
            return Error{QStringLiteral("SessionFactory"), 1, *refusal};
        snapshots.append(snapshot.suggestionModelID);
        lastCallbacks = callbacks;
        lastEngineCallbacks = std::move(engine);
        MeetingPipeline::Options options;
        options.brief = snapshot.brief;
        options.pace = snapshot.pace;
        auto engineMade = std::make_shared<FakeTranscriptionEngine>();
        lastEngine = engineMade;
        return MeetingPipeline::create(std::move(engineMade), cueModel,
                                       std::make_shared<ScriptedLanguageModel>(), std::move(options),
                                       std::move(callbacks), m_captures, m_clock);
    }

    // Whether requests without the user's key have a relay to go to.
    bool relay = true;
    // Set: no session is built, and this is why.
    std::optional<QString> refusal;
    // The client handed out for a model id; empty: none (an unknown id).
    std::function<std::shared_ptr<LanguageModel>(const QString&)> languageModel;
    // The cue model of every session.
    std::shared_ptr<ScriptedLanguageModel> cueModel = std::make_shared<ScriptedLanguageModel>();
    QStringList requestedModels;
    QStringList snapshots; // the suggestion model id of each session built
    MeetingPipeline::Callbacks lastCallbacks;
    EngineCallbacks lastEngineCallbacks;
    std::weak_ptr<FakeTranscriptionEngine> lastEngine; // the last session's engine, while anything holds it

private:
    std::shared_ptr<CaptureFactory> m_captures;
    Clock& m_clock;
};

// Ends a session a test left running, without a debrief or a file: a pipeline that is never stopped keeps
// its feed tasks waiting for audio.
inline void endSessionQuietly(AppState* state)
{
    if (!state || !state->session()->isRunning())
        return;
    state->clearSession();
    state->session()->stopSession();
    EXPECT_TRUE(waitUntil([&] { return !state->session()->isFinalizing(); }));
}

} // namespace ostrevane::test
