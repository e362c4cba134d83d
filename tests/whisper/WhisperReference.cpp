#include "tests/whisper/WhisperReference.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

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

namespace {

// The reference takes seconds to minutes to make (torch on one thread), and several test programs
// ask for the same ones: they are kept in the build folder, keyed by the arguments and the
// script itself, made by one test program while the others wait, in a private folder renamed into
// place, so that none ever sees half a reference.
QString makeReference(const QStringList& arguments)
{
    const QString script = qEnvironmentVariable("OSTREVANE_SOURCE_DIR") + QStringLiteral("/tests/support/whisper_reference.py");
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << script.toStdString();
        return {};
    }
    QCryptographicHash key(QCryptographicHash::Sha1);
    key.addData(scriptFile.readAll());
    key.addData(arguments.join(QLatin1Char('\n')).toUtf8());
    const QString cache = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/whisper-references");
    const QString folder = cache + QLatin1Char('/') + QString::fromLatin1(key.result().toHex());
    if (QFileInfo::exists(folder + QStringLiteral("/reference.json")))
        return folder;

    QDir().mkpath(cache);
    // One maker at a time: the others wait for its result instead of computing it again.
    QLockFile lock(folder + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.lock();
    if (QFileInfo::exists(folder + QStringLiteral("/reference.json")))
        return folder;
    QTemporaryDir making(cache + QStringLiteral("/making-XXXXXX"));
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{script, making.path()} + arguments);
    if (!python.waitForFinished(900'000) || python.exitCode() != 0) {
        ADD_FAILURE() << "the reference script failed: " << python.readAllStandardOutput().toStdString();
        return {};
    }
    if (QDir().rename(making.path(), folder))
        making.setAutoRemove(false);
    return folder;
}

} // namespace

const WhisperReference& whisperReference(const QStringList& arguments)
{
    static std::map<QStringList, WhisperReference> made;
    auto it = made.find(arguments);
    if (it != made.end())
        return it->second;

    WhisperReference reference;
    reference.folder = makeReference(arguments);
    reference.modelPath = reference.folder + QStringLiteral("/model.bin");
    QFile json(reference.folder + QStringLiteral("/reference.json"));
    if (json.open(QIODevice::ReadOnly))
        reference.json = QJsonDocument::fromJson(json.readAll()).object();
    return made.emplace(arguments, reference).first->second;
}

} // namespace ostrevane::test
