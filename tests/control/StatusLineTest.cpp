/*
 * Checks statusLine against a table in which each row pairs full StatusLineInputs with the exact
 * text expected, while idle and held fill in what a row leaves alone. A running or finalizing
 * session shows its status text as given. A held start shows the hold's reason. Only an idle start
 * that is not held builds the Ready line from engine, model and language.
 */
#include "control/StatusLine.h"
#include "tests/support/QStringPrinter.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// One table row; name is streamed with a failed expectation so the report says which row broke.
struct Case {
    const char* name;
    StatusLineInputs inputs;
    QString expected;
};

// An idle start that is not held: both leading flags are false and the hold is empty, so only
// mode, model status, model id and language decide the text.
StatusLineInputs idle(TranscriptionMode mode, ModelStatus status = {}, QString model = "anthropic/claude-haiku-4.5",
                      QString language = "Multi")
{
    return {false, false, "Idle", {}, mode, std::move(status), std::move(model), std::move(language)};
}

// Idle with the start held; what the engine and the model are makes no difference then.
StatusLineInputs held(StartHold::Kind kind, QString detail = {})
{
    // Whisper with a ready model would give a Ready line if nothing were held, so each expected
    // text here comes from the hold alone.
    return {false, false, "Idle", {kind, std::move(detail)}, TranscriptionMode::Whisper, ModelStatus::ready(),
            "anthropic/claude-haiku-4.5", "Multi"};
}

} // namespace

TEST(StatusLine, FollowsTheDecisionTableFromTheTop)
{
    const auto cloud = TranscriptionMode::Deepgram;
    const auto whisper = TranscriptionMode::Whisper;
    // Traced from the rows: language Multi shows as "multiple languages" but lower-case "multi"
    // shows as written; anthropic/claude-haiku-4.5 shows as Claude Haiku 4.5; an unlisted id shows
    // as given with " (OR)" cut out; Whisper's Ready line drops the language and adds a ready
    // status's message as a fourth part.
    const QList<Case> cases{
        {"running shows the status whatever the engine",
         {true, false, "Listening…", {StartHold::Kind::ModelFailed, "x"}, whisper, ModelStatus::failed("x"), "x", "German"},
         "Listening…"},
        {"finalizing shows the status",
         {false, true, "Writing your debrief…", {StartHold::Kind::Finishing, {}}, cloud, {}, "x", "Multi"},
         "Writing your debrief…"},
        {"defaults", idle(cloud), "Ready \u00B7 cues by Claude Haiku 4.5 \u00B7 listening for multiple languages"},
        {"named language", idle(cloud, {}, "anthropic/claude-haiku-4.5", "German"),
         "Ready \u00B7 cues by Claude Haiku 4.5 \u00B7 listening for German"},
        {"lower-case multi is a language name", idle(cloud, {}, "anthropic/claude-haiku-4.5", "multi"),
         "Ready \u00B7 cues by Claude Haiku 4.5 \u00B7 listening for multi"},
        {"unknown id shows the id without (OR)", idle(cloud, {}, "acme/model (OR) x"),
         "Ready \u00B7 cues by acme/model x \u00B7 listening for multiple languages"},
        {"bracketed prefix stays", idle(cloud, {}, "openai/gpt-5"),
         "Ready \u00B7 cues by [Premium] GPT-5 \u00B7 listening for multiple languages"},
        {"whisper idle", held(StartHold::Kind::ModelNotLoaded),
         "Offline Whisper model not downloaded yet (~1.5 GB, one time)"},
        {"whisper loading", held(StartHold::Kind::ModelLoading),
         "Downloading the offline Whisper model\u2026 (~1.5 GB, one time)"},
        {"whisper ready names no language", idle(whisper, ModelStatus::ready(), "anthropic/claude-haiku-4.5", "German"),
         "Ready \u00B7 offline Whisper \u00B7 cues by Claude Haiku 4.5"},
        {"whisper ready but slow says so", idle(whisper, ModelStatus::ready("On-device transcription runs at 1.4\u00D7 real "
                                                                          "time here: lines will lag; a smaller model keeps up")),
         "Ready \u00B7 offline Whisper \u00B7 cues by Claude Haiku 4.5 \u00B7 On-device transcription runs at 1.4\u00D7 "
         "real time here: lines will lag; a smaller model keeps up"},
        {"whisper failed", held(StartHold::Kind::ModelFailed, "disk full"), "Whisper failed: disk full"},
        {"whisper failed without a message keeps the blank", held(StartHold::Kind::ModelFailed), "Whisper failed: "},
        {"a held start shows its reason", held(StartHold::Kind::BrokenKey, "Your Deepgram API key is broken."),
         "Your Deepgram API key is broken."},
        {"keys being read", held(StartHold::Kind::ReadingKeys),
         "Your API keys are still being read from the keyring. Start once they are in."},
    };
    // EXPECT, not ASSERT, so every row runs and all mismatches are reported together.
    for (const Case& c : cases)
        EXPECT_EQ(statusLine(c.inputs), c.expected) << c.name;
}
