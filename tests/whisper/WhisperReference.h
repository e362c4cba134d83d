#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace ostrevane::test {

// A tiny random Whisper model written by tests/support/whisper_reference.py, with what the
// torch reference computed for its audio chunk. Made once per argument list and kept in the build
// folder for every test program; read-only.
struct WhisperReference {
    QString folder;
    QString modelPath;
    QJsonObject json;
    std::vector<float> floats(const QString& name) const; // a little-endian *.f32 file
    std::vector<int> ints(const QString& key) const;
};

const WhisperReference& whisperReference(const QStringList& arguments);

} // namespace ostrevane::test
