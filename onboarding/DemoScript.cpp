/*
 * Holds the scripted first-run demo. Four local helpers build DemoEvent values, demoScript builds
 * the ordered event list once on its first call, and demoBrief gives the brief text that goes with
 * it.
 */
#include "onboarding/DemoScript.h"

namespace ostrevane {

namespace {

// A wait carries only its duration; its speaker or kind and its text stay empty.
DemoEvent wait(double seconds) { return {DemoEvent::Kind::Wait, seconds, {}, {}}; }
DemoEvent line(const char* speaker, const char* text)
{
    return {DemoEvent::Kind::Utterance, 0, QString::fromUtf8(speaker), QString::fromUtf8(text)};
}
DemoEvent translation(const char* speaker, const char* text)
{
    return {DemoEvent::Kind::Translation, 0, QString::fromUtf8(speaker), QString::fromUtf8(text)};
}
// The cue's kind ("question" or "move") goes into speakerOrKind, the same field a line uses for
// its speaker.
DemoEvent cue(const char* kind, const char* text)
{
    return {DemoEvent::Kind::Cue, 0, QString::fromUtf8(kind), QString::fromUtf8(text)};
}

} // namespace

const std::vector<DemoEvent>& demoScript()
{
    // A function-local static is built once, on the first call, so every caller gets a reference
    // to the same list for the rest of the program. A line followed directly by its translation,
    // with no wait between them, is played in the same turn.
    static const std::vector<DemoEvent> script{
        wait(0.6),
        line("them", "OK so today we're going to design a hotel booking system. We have 100M users globally."),
        translation("them", "OK, heute entwerfen wir ein Hotelbuchungssystem. Wir haben weltweit 100 Millionen Nutzer."),
        wait(1.4),
        cue("question", "Are we optimizing for read latency or write consistency?"),
        wait(1.0),
        line("me", "What's the read-to-write ratio we should design around?"),
        wait(1.6),
        line("them", "Reads dominate \u2014 about 1000:1. Search is the heaviest path."),
        translation("them", "Lesevorg\u00e4nge dominieren \u2014 etwa 1000:1. Die Suche ist der anspruchsvollste Pfad."),
        wait(1.2),
        cue("move", "Propose Elasticsearch for search, Postgres for inventory."),
        wait(1.4),
        line("them", "And we need strong consistency for the actual reservation."),
        translation("them", "Und wir brauchen starke Konsistenz f\u00fcr die eigentliche Reservierung."),
        wait(1.0),
        cue("question", "Will you accept partition-time write rejection for strong consistency?"),
        wait(1.2),
        cue("move", "Surface CAP trade-off explicitly: CP for booking, AP for search."),
    };
    return script;
}

QString demoBrief()
{
    // Shown in the demo's brief box above the transcript.
    return QStringLiteral("System design interview \u2014 Hotel booking system @ Wayfarer Travel, 100M users, focus on "
                          "consistency & trade-offs");
}

} // namespace ostrevane
