#pragma once

#include "engine/cues/SuggestionPace.h"

#include <QString>
#include <QStringList>

namespace ostrevane {

// The texts of the settings' choices, one table for every view that offers them: the suggestion paces and the
// language lists. Language names are shown and stored as they are.
class ChoiceTexts {
public:
    static QString paceLabel(SuggestionPace pace);
    // The minimal pace's holds the HUD's wand symbol: show it in a font made with Fonts::withSymbols.
    static QString paceDescription(SuggestionPace pace);

    // The 25 names of the settings tab's three language pickers.
    static const QStringList& meetingLanguages();
    // The meeting-language entry that stores "Multi".
    static QString multiLanguageLabel() { return QStringLiteral("Multi (auto-detect)"); }
    // The 20 names the first-run flow offers.
    static const QStringList& popularLanguages();
    // The 25 names of the translation HUD's language menu, in an order of their own.
    static const QStringList& hudLanguages();
};

} // namespace ostrevane
