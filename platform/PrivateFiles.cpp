#include "platform/PrivateFiles.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrevane {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> PrivateFiles::ensureFolder(const QString& folder, int ownLevels)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : QDir::current().filePath(folder));
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(path);
        const bool own = i >= parts.size() - ownLevels;
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            return QStringLiteral("%1 cannot be made: %2").arg(path, systemError(errno));
        if (!own)
            continue;
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0)
            return QStringLiteral("%1 cannot be read: %2").arg(path, systemError(errno));
        // A link the user made (the sessions kept on another disk) is theirs to set.
        if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (!S_ISDIR(info.st_mode))
            return QStringLiteral("%1 is not a folder").arg(path);
        if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), info.st_mode & 0700) != 0)
            return QStringLiteral("%1 cannot be closed to other users: %2").arg(path, systemError(errno));
    }
    const QFileInfo made(clean);
    if (!made.isDir())
        return QStringLiteral("%1 is not a folder").arg(clean);
    return std::nullopt;
}

bool PrivateFiles::tightenFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return true;
    if ((info.st_mode & 077) == 0)
        return true;
    return ::chmod(native.constData(), info.st_mode & 0700) == 0;
}

QString PrivateFiles::fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

std::optional<QString> PrivateFiles::notARegularFile(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    return fileKind(info.st_mode);
}

std::optional<QString> PrivateFiles::openRegularFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.setFileName(path);
        file.open(QIODevice::ReadOnly); // fails again, with Qt's words for why
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fileKind(info.st_mode);
    }
    // A regular file after all: it is read the ordinary way from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    return std::nullopt;
}

void PrivateFiles::letWritesPastTheSizeLimitFail()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<QString> PrivateFiles::ownedByAnotherUser(const QString& path, int ownLevels)
{
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().filePath(path));
    for (int level = 0; level <= ownLevels; ++level) {
        struct stat info {};
        const bool above = level == ownLevels;
        if (::stat(QFile::encodeName(current).constData(), &info) == 0 && info.st_uid != ::geteuid() &&
            !(above && info.st_uid == 0))
            return QStringLiteral("%1 belongs to another user").arg(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return std::nullopt;
}

QString PrivateFiles::WriteError::description() const
{
    return QStringLiteral("%1 cannot be written: %2").arg(path, reason);
}

PrivateFiles::NewFile::NewFile(int folder, QByteArray temporary, QByteArray name, QString shownPath)
    : m_folder(folder), m_temporary(std::move(temporary)), m_name(std::move(name)), m_shownPath(std::move(shownPath))
{
}

PrivateFiles::NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder), m_temporary(std::move(other.m_temporary)), m_name(std::move(other.m_name)),
      m_shownPath(std::move(other.m_shownPath)), m_settled(std::exchange(other.m_settled, true))
{
}

PrivateFiles::NewFile::~NewFile()
{
    if (!m_settled)
        ::unlinkat(m_folder, m_temporary.constData(), 0);
}

std::variant<PrivateFiles::NewFile, PrivateFiles::WriteError>
PrivateFiles::NewFile::write(int folder, const QByteArray& name, const QString& shownPath, const QByteArray& bytes)
{
    // A name of its own beside the file, made 0600 with O_EXCL: nothing there already is opened, and a link
    // is never followed. In the same folder, so that the rename below stays on one file system.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temporary;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.isOpen(); ++attempt) {
        temporary = name + '.';
        for (int i = 0; i < 6; ++i)
            temporary += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
        fd = FileDescriptor(
            ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.isOpen() && errno != EEXIST)
            return WriteError{shownPath, errno, systemError(errno)};
    }
    if (!fd.isOpen())
        return WriteError{shownPath, EEXIST, systemError(EEXIST)};
    NewFile file(folder, temporary, name, shownPath);
    const auto fail = [&shownPath](int error) { return WriteError{shownPath, error, systemError(error)}; };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += n;
    }
    // The mode ignores the umask already; set again in case the file system maps modes its own way.
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0)
        return fail(errno);
    if (fd.close() != 0)
        return fail(errno);
    return std::variant<NewFile, WriteError>(std::in_place_type<NewFile>, std::move(file));
}

std::optional<PrivateFiles::WriteError> PrivateFiles::NewFile::commit()
{
    // rename replaces a link at the name itself: what it pointed to is never touched.
    const int result = ::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData());
    const int error = errno;
    if (result == 0) {
        m_settled = true;
        return std::nullopt;
    }
    return WriteError{m_shownPath, error, systemError(error)};
}

std::optional<PrivateFiles::WriteError> PrivateFiles::writeChecked(const QString& path, const QByteArray& bytes,
                                                                  bool* replacedLink)
{
    if (replacedLink)
        *replacedLink = false;
    const QFileInfo target(path);
    // The folder is held open from here on: a failed write removes its new file there, wherever the folder
    // has been moved since.
    const FileDescriptor folder(
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return WriteError{path, errno, systemError(errno)};
    const QByteArray name = QFile::encodeName(target.fileName());
    struct stat existing {};
    const bool exists = ::fstatat(folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return WriteError{path, EISDIR, QStringLiteral("it is a folder")};

    std::variant<NewFile, WriteError> written = NewFile::write(folder.get(), name, path, bytes);
    if (WriteError* error = std::get_if<WriteError>(&written))
        return *error;
    if (std::optional<WriteError> error = std::get<NewFile>(written).commit())
        return error;
    if (replacedLink && exists && S_ISLNK(existing.st_mode))
        *replacedLink = true;
    return std::nullopt;
}

std::optional<QString> PrivateFiles::write(const QString& path, const QByteArray& bytes, bool* replacedLink)
{
    if (const std::optional<WriteError> error = writeChecked(path, bytes, replacedLink))
        return error->description();
    return std::nullopt;
}

std::optional<QString> PrivateFiles::resolveLinks(const QString& path)
{
    // As many links as the kernel follows in one path.
    constexpr int kMostLinks = 40;
    QString current = QFileInfo(path).absoluteFilePath();
    std::vector<char> target(PATH_MAX);
    for (int hops = 0;; ++hops) {
        const QByteArray native = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            // A file that is no link is named as it was given, also in a linked folder (~/.config kept
            // elsewhere): the user knows it by that name.
            if (hops == 0)
                return current;
            break;
        }
        if (hops == kMostLinks)
            return std::nullopt;
        const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
        if (length < 0 || size_t(length) >= target.size())
            return std::nullopt;
        const QString next = QFile::decodeName(QByteArray(target.data(), length));
        // Not cleaned: ".." after a linked folder is the kernel's to follow, not ours to cut away.
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).path() + QLatin1Char('/') + next;
    }
    // The folder as the kernel finds it, so that what owns it is judged and the new file made where the
    // rename lands; a folder that is not there stays as it is named, for the write to fail on.
    const QFileInfo file(current);
    char* real = ::realpath(QFile::encodeName(file.path()).constData(), nullptr);
    if (!real)
        return QDir::cleanPath(current);
    const QString folder = QFile::decodeName(real);
    std::free(real);
    return (folder == QStringLiteral("/") ? QString() : folder) + QLatin1Char('/') + file.fileName();
}

} // namespace ostrevane
