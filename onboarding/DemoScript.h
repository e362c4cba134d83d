#pragma once

#include <QString>
#include <QUuid>

#include <vector>

namespace ostrevane {

// One transcript line of the first-run demo; `speaker` is "them" or "me".
struct DemoUtterance {
    QUuid id;
    QString speaker;
    QString text;
};

// One cue card of the demo; `kind` is "question" or "move".
struct DemoCue {
    QUuid id;
    QString kind;
    QString text;
};

// One translated line of the demo.
struct DemoTranslation {
    QUuid id;
    QString speaker;
    QString text;
};

// A step of the demo's script: a pause, or an item that comes up.
struct DemoEvent {
    enum class Kind { Wait, Utterance, Translation, Cue };
    Kind kind;
    double seconds = 0;  // Wait only
    QString speakerOrKind; // speaker of a line, kind of a cue
    QString text;
};

// The scripted meeting the demo plays, 19 events in order; its waits add up to 9.4 s.
const std::vector<DemoEvent>& demoScript();

// The meeting brief the demo shows above its transcript.
QString demoBrief();

} // namespace ostrevane
