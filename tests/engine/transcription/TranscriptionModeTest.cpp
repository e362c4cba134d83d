/*
 * Checks the raw strings of both transcription modes in the order of kAllTranscriptionModes, and
 * that parsing a raw string is case-sensitive and yields nothing for an empty string.
 */
#include "engine/transcription/TranscriptionMode.h"

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(TranscriptionMode, RawValuesAndOrder)
{
    EXPECT_EQ(rawValue(kAllTranscriptionModes[0]), QStringLiteral("deepgram"));
    EXPECT_EQ(rawValue(kAllTranscriptionModes[1]), QStringLiteral("whisper"));
    EXPECT_EQ(transcriptionModeFromRaw(QStringLiteral("whisper")), TranscriptionMode::Whisper);
    EXPECT_FALSE(transcriptionModeFromRaw(QStringLiteral("Whisper")).has_value());
    EXPECT_FALSE(transcriptionModeFromRaw(QString()).has_value());
}
