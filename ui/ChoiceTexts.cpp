/*
 * Holds the fixed display texts of the pace choices and the three language lists. The pace
 * functions map each SuggestionPace value to a label or a description through a switch. The lists
 * are function-local statics, built on the first call and returned by reference, so every caller
 * shares one instance.
 */
#include "ui/ChoiceTexts.h"

#include "ui/Icon.h"

namespace ostrevane {

QString ChoiceTexts::paceLabel(SuggestionPace pace)
{
    // Each enumerator returns inside the switch; the empty string after it is reached only for a
    // value outside the enum.
    switch (pace) {
    case SuggestionPace::Frequent: return QStringLiteral("Frequent");
    case SuggestionPace::Balanced: return QStringLiteral("Balanced");
    case SuggestionPace::Minimal: return QStringLiteral("Only when I ask");
    }
    return {};
}

QString ChoiceTexts::paceDescription(SuggestionPace pace)
{
    switch (pace) {
    case SuggestionPace::Frequent:
        return QStringLiteral("Cues every few seconds. Best for fast-moving conversations where you want constant "
                              "ideas.");
    case SuggestionPace::Balanced:
        return QStringLiteral("Cues every ~15 s when the conversation shifts. Default — good signal-to-noise.");
    case SuggestionPace::Minimal:
        // The wand the HUD draws, in the text; a label showing it takes Fonts::withSymbols.
        return QStringLiteral("No automatic cues. Press the wand %1 in the HUD whenever you want one.")
            .arg(Icon::text(QStringLiteral("wand.and.sparkles")));
    }
    return {};
}

const QStringList& ChoiceTexts::meetingLanguages()
{
    // Initialised once, on the first call, and kept until the program exits, so the returned
    // reference stays valid.
    static const QStringList names{
        QStringLiteral("English"),   QStringLiteral("Serbian"),   QStringLiteral("Croatian"), QStringLiteral("Bosnian"),
        QStringLiteral("Slovenian"), QStringLiteral("Italian"),   QStringLiteral("German"),   QStringLiteral("French"),
        QStringLiteral("Spanish"),   QStringLiteral("Portuguese"), QStringLiteral("Russian"), QStringLiteral("Ukrainian"),
        QStringLiteral("Turkish"),   QStringLiteral("Greek"),     QStringLiteral("Dutch"),    QStringLiteral("Polish"),
        QStringLiteral("Czech"),     QStringLiteral("Romanian"),  QStringLiteral("Hungarian"), QStringLiteral("Arabic"),
        QStringLiteral("Hebrew"),    QStringLiteral("Hindi"),     QStringLiteral("Chinese"),  QStringLiteral("Japanese"),
        QStringLiteral("Korean")};
    return names;
}

const QStringList& ChoiceTexts::popularLanguages()
{
    // The meeting list without Slovenian, Ukrainian, Romanian, Hungarian and Hebrew, in the same
    // relative order; being a separate table, it does not follow edits to that list.
    static const QStringList names{
        QStringLiteral("English"),  QStringLiteral("Serbian"), QStringLiteral("Croatian"), QStringLiteral("Bosnian"),
        QStringLiteral("Italian"),  QStringLiteral("German"),  QStringLiteral("French"),   QStringLiteral("Spanish"),
        QStringLiteral("Portuguese"), QStringLiteral("Russian"), QStringLiteral("Turkish"), QStringLiteral("Greek"),
        QStringLiteral("Dutch"),    QStringLiteral("Polish"),  QStringLiteral("Czech"),    QStringLiteral("Arabic"),
        QStringLiteral("Hindi"),    QStringLiteral("Chinese"), QStringLiteral("Japanese"), QStringLiteral("Korean")};
    return names;
}

const QStringList& ChoiceTexts::hudLanguages()
{
    // The same 25 names as meetingLanguages, but English, German, French, Spanish, Italian and
    // Portuguese come first; adding a language means adding it to each table by hand.
    static const QStringList names{
        QStringLiteral("English"),   QStringLiteral("German"),    QStringLiteral("French"),  QStringLiteral("Spanish"),
        QStringLiteral("Italian"),   QStringLiteral("Portuguese"), QStringLiteral("Serbian"), QStringLiteral("Croatian"),
        QStringLiteral("Bosnian"),   QStringLiteral("Slovenian"), QStringLiteral("Russian"), QStringLiteral("Ukrainian"),
        QStringLiteral("Polish"),    QStringLiteral("Czech"),     QStringLiteral("Romanian"), QStringLiteral("Hungarian"),
        QStringLiteral("Greek"),     QStringLiteral("Turkish"),   QStringLiteral("Dutch"),   QStringLiteral("Arabic"),
        QStringLiteral("Hebrew"),    QStringLiteral("Hindi"),     QStringLiteral("Chinese"), QStringLiteral("Japanese"),
        QStringLiteral("Korean")};
    return names;
}

} // namespace ostrevane
