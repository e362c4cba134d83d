#include "tests/whisper/WhisperReference.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace ostrevane::test {

std::vector<float> WhisperReference::floats(const QString& name) const
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing reference file " << name.toStdString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    std::vector<float> values(static_cast<size_t>(bytes.size()) / sizeof(float));
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
    return values;
}

std::vector<int> WhisperReference::ints(const QString& key) const
{
    std::vector<int> values;
    for (const QJsonValue& v : json.value(key).toArray())
        values.push_back(v.toInt());
    return values;
}

const WhisperReference& whisperReference(const QStringList& arguments)
{
    static std::map<QStringList, std::pair<std::unique_ptr<QTemporaryDir>, WhisperReference>> made;
    auto it = made.find(arguments);
    if (it != made.end())
        return it->second.second;

    auto dir = std::make_unique<QTemporaryDir>();
    WhisperReference reference;
    reference.folder = dir->path();
    reference.modelPath = dir->filePath(QStringLiteral("model.bin"));
    const QString script = qEnvironmentVariable("OSTREVANE_SOURCE_DIR") + QStringLiteral("/tests/support/whisper_reference.py");
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{script, dir->path()} + arguments);
    if (!python.waitForFinished(600'000) || python.exitCode() != 0)
        ADD_FAILURE() << "the reference script failed: " << python.readAllStandardOutput().toStdString();
    QFile json(dir->filePath(QStringLiteral("reference.json")));
    if (json.open(QIODevice::ReadOnly))
        reference.json = QJsonDocument::fromJson(json.readAll()).object();
    return made.emplace(arguments, std::make_pair(std::move(dir), reference)).first->second.second;
}

} // namespace ostrevane::test
