#include "core/AppSettingsFile.h"

#include "platform/Logging.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// Keeps the stand-in store's folder for as long as the store lives: a child of the store goes after the
// store has written its last changes.
class TemporaryFolder final : public QObject {
public:
    explicit TemporaryFolder(QObject* parent) : QObject(parent) {}
    QTemporaryDir folder;
};

} // namespace

void AppSettingsFile::makePrivate(const QString& path)
{
    // The settings hold the brief: its folder and file are the user's alone. QSettings rewrites the file
    // through a new one that takes the old one's mode, so a file made 0600 here stays so; one left by an
    // earlier version is closed to others now.
    const QFileInfo info(path);
    if (const std::optional<QString> problem = PrivateFiles::ensureFolder(info.absolutePath()))
        consoleLine(QStringLiteral("AppState"), QStringLiteral("settings folder: ") + *problem);
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else
        PrivateFiles::tightenFile(path);
}

QString AppSettingsFile::userPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("dunmorra/Ostrevane.conf"));
}

std::optional<QString> AppSettingsFile::notAFile(const QString& path)
{
    struct stat info {};
    // Followed: a settings file linked from elsewhere is a settings file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

AppSettingsFile::Opened AppSettingsFile::open(const QString& path)
{
    Opened opened;
    const std::optional<QString> kind = notAFile(path);
    if (!kind) {
        makePrivate(path);
        opened.store = std::make_unique<QSettings>(path, QSettings::IniFormat);
        return opened;
    }
    opened.problem = QStringLiteral("%1 is %2, not a settings file").arg(QDir::toNativeSeparators(path), *kind);
    auto holder = std::make_unique<TemporaryFolder>(nullptr);
    const QString standIn = holder->folder.isValid() ? holder->folder.filePath(QStringLiteral("Ostrevane.conf"))
                                                     : QString();
    opened.store = std::make_unique<QSettings>(standIn, QSettings::IniFormat);
    holder.release()->setParent(opened.store.get());
    return opened;
}

} // namespace ostrevane
