/*
 * Names the two transcription engines and maps each to and from the string it is stored as; a
 * string that matches neither gives no mode.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ostrevane {

// Which engine a session builds; stored as its raw value.
enum class TranscriptionMode { Deepgram, Whisper };

inline constexpr std::array<TranscriptionMode, 2> kAllTranscriptionModes{TranscriptionMode::Deepgram,
                                                                          TranscriptionMode::Whisper};

inline QString rawValue(TranscriptionMode mode)
{
    return mode == TranscriptionMode::Deepgram ? QStringLiteral("deepgram") : QStringLiteral("whisper");
}

inline std::optional<TranscriptionMode> transcriptionModeFromRaw(const QString& raw)
{
    // Parsing compares against rawValue of each listed mode, so the two functions stay inverses;
    // the match is exact and case-sensitive.
    for (TranscriptionMode mode : kAllTranscriptionModes) {
        if (raw == rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

} // namespace ostrevane
