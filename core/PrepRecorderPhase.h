#pragma once

#include <QMetaType>
#include <QString>

namespace ostrevane {

// Where the voice-memo recorder stands. `Finished` carries the trimmed transcript (never empty; cut
// as boundedMemo cuts it), `Failed` a message the user can read; the other kinds carry no text.
struct PrepRecorderPhase {
    enum class Kind { Idle, Recording, Transcribing, Finished, Failed };

    Kind kind = Kind::Idle;
    QString text;

    static PrepRecorderPhase idle() { return {Kind::Idle, {}}; }
    static PrepRecorderPhase recording() { return {Kind::Recording, {}}; }
    static PrepRecorderPhase transcribing() { return {Kind::Transcribing, {}}; }
    static PrepRecorderPhase finished(QString transcript) { return {Kind::Finished, std::move(transcript)}; }
    static PrepRecorderPhase failed(QString message) { return {Kind::Failed, std::move(message)}; }

    bool is(Kind other) const { return kind == other; }
    friend bool operator==(const PrepRecorderPhase&, const PrepRecorderPhase&) = default;
};

} // namespace ostrevane

Q_DECLARE_METATYPE(ostrevane::PrepRecorderPhase)
