/*
 * Checks how PipelineStatus turns two sides and an optional notice into the one status line the
 * session shows. Each side says whether it is heard, what trouble it has and why its audio is
 * dropped. The test also checks the fixed lines for starting and stopping. Each case is built from
 * heard() and kNotHeard and compared through text().
 */
#include "engine/PipelineStatus.h"

#include "tests/support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

using Cause = PipelineStatus::DropCause;
using Side = PipelineStatus::Side;

const QString kRefused = QStringLiteral("Deepgram refused the API key");
const QString kStalled = QStringLiteral("the network is stalled");

// Builds a heard side; with both arguments left out it has no trouble and no drop cause.
Side heard(std::optional<QString> trouble = std::nullopt, std::optional<Cause> dropping = std::nullopt)
{
    return Side{true, std::move(trouble), dropping};
}

// Value-initialised: not heard, with no trouble and no cause.
const Side kNotHeard{};

} // namespace

TEST(PipelineStatus, EveryLineTheSessionCanShow)
{
    struct Case {
        const char* name;
        PipelineStatus status;
        QString text;
    };
    const QString notice = QStringLiteral("Meeting audio reconnected");
    // In each status the first side is ME (the microphone), the second THEM (system audio), and
    // the third is an optional notice. When one side drops audio for the network and the other for
    // transcription, the network is the cause named.
    const Case cases[] = {
        {"both heard", {heard(), heard(), {}}, "Listening (mic + system audio)"},
        {"mic only", {heard(), kNotHeard, {}}, "Listening (mic only)"},
        {"system only", {kNotHeard, heard(), {}}, "Listening (system audio only — no mic)"},
        {"nothing heard", {Side{false, kRefused, {}}, kNotHeard, {}}, "No audio source available"},
        {"one side not transcribed", {heard(), heard(kRefused), {}},
         "Listening (mic + system audio) — THEM not transcribed: " + kRefused},
        {"both sides, one reason named once", {heard(kStalled), heard(kStalled), {}}, "Not transcribing: " + kStalled},
        {"both sides, reasons in speaker order", {heard(kStalled), heard(kRefused), {}},
         "Not transcribing: " + kStalled + "; " + kRefused},
        {"trouble of a side not heard does not count", {heard(), Side{false, kRefused, {}}, {}}, "Listening (mic only)"},
        {"the only side heard not transcribed", {kNotHeard, heard(kStalled), {}}, "Not transcribing: " + kStalled},
        {"a notice stands in for what is heard", {heard(), heard(kRefused), notice}, notice},
        {"dropping for the network", {heard(std::nullopt, Cause::Network), heard(), notice},
         "The network is stalled: the oldest ME audio is being dropped."},
        {"dropping behind transcription", {heard({}, Cause::Transcription), heard({}, Cause::Transcription), {}},
         "Transcription is falling behind: the oldest ME and THEM audio is being dropped."},
        {"the network is named when either side waits for it",
         {heard({}, Cause::Transcription), heard(kStalled, Cause::Network), {}},
         "The network is stalled: the oldest ME and THEM audio is being dropped."},
    };
    // The case name is streamed so that a failure names its row.
    for (const Case& c : cases)
        EXPECT_EQ(c.status.text(), c.text) << c.name;
}

TEST(PipelineStatus, StartAndStopLines)
{
    EXPECT_EQ(PipelineStatus::starting(), QStringLiteral("Starting audio capture…"));
    // Zero seconds left gives a bare "Stopping…"; a positive count adds the estimate.
    EXPECT_EQ(PipelineStatus::stopping(0), QStringLiteral("Stopping…"));
    EXPECT_EQ(PipelineStatus::stopping(12), QStringLiteral("Stopping… about 12 s left to transcribe"));
}
