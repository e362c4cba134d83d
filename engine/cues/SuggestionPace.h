#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ostrevane {

// How eagerly the live cue engine asks for cues on its own; stored as its raw value.
enum class SuggestionPace { Frequent, Balanced, Minimal };

inline constexpr std::array<SuggestionPace, 3> kAllSuggestionPaces{SuggestionPace::Frequent, SuggestionPace::Balanced,
                                                                   SuggestionPace::Minimal};

inline QString rawValue(SuggestionPace pace)
{
    switch (pace) {
    case SuggestionPace::Frequent:
        return QStringLiteral("frequent");
    case SuggestionPace::Balanced:
        return QStringLiteral("balanced");
    case SuggestionPace::Minimal:
        return QStringLiteral("minimal");
    }
    return {};
}

inline std::optional<SuggestionPace> suggestionPaceFromRaw(const QString& raw)
{
    for (SuggestionPace pace : kAllSuggestionPaces) {
        if (raw == rawValue(pace))
            return pace;
    }
    return std::nullopt;
}

} // namespace ostrevane
