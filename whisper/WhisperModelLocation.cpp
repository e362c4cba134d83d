/*
 * Finds the on-device speech model file by building an ordered list of candidate places and taking
 * the first that yields a file. The candidates are a configured folder or file, then the bundled
 * resources beside the executable, then the user's data folder. A folder yields its fixed-name
 * file, else its single .bin file. When nothing matches, the error names every place searched.
 */
#include "whisper/WhisperModelLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ostrevane {

QString resourceFolder()
{
    // cleanPath folds the "/..", so an executable in <prefix>/bin gives <prefix>/share/ostrevane.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ostrevane"));
}

QString bundledModelFolder(const QString& modelName)
{
    return resourceFolder() + QStringLiteral("/Resources/Models/") + modelName;
}

QString bundledTokenizerFolder()
{
    return resourceFolder() + QStringLiteral("/Resources/Tokenizer/whisper-large-v3");
}

QStringList WhisperModelLocation::searchFolders(const SpeechRecognizerConfig& config)
{
    const QString name = config.modelName.isEmpty() ? QString::fromLatin1(kDefaultModelName) : config.modelName;
    QStringList folders;
    if (!config.modelFolder.isEmpty())
        folders << config.modelFolder;
    folders << bundledModelFolder(name);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Ostrevane/models");
    // The per-name folder comes before the plain models folder, so it wins when both hold a model.
    folders << data + QLatin1Char('/') + name << data;
    return folders;
}

QString WhisperModelLocation::modelFileIn(const QString& folderOrFile)
{
    const QFileInfo info(folderOrFile);
    if (info.isFile())
        return info.absoluteFilePath();
    // A missing path is neither file nor folder and yields empty, letting find try the next
    // candidate.
    if (!info.isDir())
        return {};
    const QDir dir(folderOrFile);
    if (QFileInfo(dir.filePath(QString::fromLatin1(kFileName))).isFile())
        return dir.absoluteFilePath(QString::fromLatin1(kFileName));
    const QStringList bins = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
    // Zero or several .bin files give empty: with two candidates, neither is chosen.
    return bins.size() == 1 ? dir.absoluteFilePath(bins.first()) : QString();
}

Result<QString> WhisperModelLocation::find(const SpeechRecognizerConfig& config)
{
    const QStringList folders = searchFolders(config);
    for (const QString& folder : folders)
        if (QString file = modelFileIn(folder); !file.isEmpty())
            return file;
    return Error{QStringLiteral("WhisperRecognizer"), 1,
                 QStringLiteral("No on-device speech model was found. Put a Whisper model in ggml format, named %1 "
                                "(or as the only .bin file), in one of these folders: %2.")
                     .arg(QString::fromLatin1(kFileName), folders.join(QStringLiteral(", ")))};
}

} // namespace ostrevane
