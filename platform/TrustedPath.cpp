#include "platform/TrustedPath.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace ostrevane {

FileStamp FileStamp::of(const struct stat& info)
{
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

QString TrustedPath::Found::path() const
{
    if (name == QLatin1String("."))
        return folderPath;
    return (folderPath == QLatin1String("/") ? QString() : folderPath) + QLatin1Char('/') + name;
}

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// Folders made on the way that someone else keeps removing again are not made for ever.
constexpr int kMostFoldersMade = 64;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

bool othersMayWrite(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder anyone may add to, where only an entry's owner may move or replace it.
bool sharedSticky(const struct stat& info)
{
    return othersMayWrite(info) && (info.st_mode & S_ISVTX) != 0;
}

// A folder on the way, open and judged.
struct Folder {
    FileDescriptor fd;
    QString path;
    struct stat info {};
};

QString childOf(const QString& folder, const QString& name)
{
    return (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + name;
}

TrustedPath::Refused refused(const QString& path, int code, const QString& description)
{
    return TrustedPath::Refused{path, code, description, std::nullopt};
}

TrustedPath::Refused unreadable(const QString& path, int code)
{
    return refused(path, code, QStringLiteral("%1 cannot be read: %2").arg(path, systemError(code)));
}

std::optional<TrustedPath::Refused> judgeFolder(const QString& path, const struct stat& info)
{
    if (!trustedOwner(info.st_uid))
        return refused(path, 0, QStringLiteral("%1 belongs to another user").arg(path));
    // Whoever may write a folder may put anything in place of what it holds, unless the sticky bit keeps
    // them to their own entries.
    if (othersMayWrite(info) && (info.st_mode & S_ISVTX) == 0)
        return refused(path, 0, QStringLiteral("%1 can be changed by other users").arg(path));
    return std::nullopt;
}

} // namespace

std::variant<TrustedPath::Found, TrustedPath::Refused> TrustedPath::walk(const QString& path, Options options)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);

    std::vector<Folder> folders;
    {
        Folder root;
        root.fd = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        root.path = QStringLiteral("/");
        if (!root.fd.isOpen() || ::fstat(root.fd.get(), &root.info) != 0)
            return unreadable(root.path, errno);
        if (std::optional<Refused> problem = judgeFolder(root.path, root.info))
            return *problem;
        folders.push_back(std::move(root));
    }

    const auto found = [&folders](const QString& name, bool linked) {
        Folder& here = folders.back();
        const bool shared = sharedSticky(here.info);
        return Found{std::move(here.fd), here.path, name, linked, shared};
    };

    bool linked = false;
    int links = 0;
    int made = 0;
    std::vector<char> target(PATH_MAX);
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            // The folder above the one reached, as the kernel finds it (not above a link that led here).
            if (name == QLatin1String("..") && folders.size() > 1)
                folders.pop_back();
            if (last)
                return found(QStringLiteral("."), linked);
            continue;
        }
        Folder& here = folders.back();
        const QString childPath = childOf(here.path, name);
        const QByteArray native = QFile::encodeName(name);
        FileDescriptor fd(::openat(here.fd.get(), native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isOpen()) {
            int error = errno;
            if (error == ENOENT && last)
                return found(name, linked);
            if (error == ENOENT && options.makeFolders && !linked && made < kMostFoldersMade) {
                ++made;
                if (::mkdirat(here.fd.get(), native.constData(), 0700) == 0 || errno == EEXIST) {
                    pending.prepend(name);
                    continue;
                }
                error = errno;
            }
            return unreadable(childPath, error);
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return unreadable(childPath, errno);
        if (!trustedOwner(info.st_uid))
            return refused(childPath, 0, QStringLiteral("%1 belongs to another user").arg(childPath));

        if (S_ISLNK(info.st_mode)) {
            // The kernel's protected-links rule: in a shared sticky folder, only a link of the one who follows
            // it or of the folder's owner.
            if (sharedSticky(here.info) && info.st_uid != ::geteuid() && info.st_uid != here.info.st_uid) {
                return refused(childPath, 0,
                               QStringLiteral("%1 is another user's link in a shared folder").arg(childPath));
            }
            if (++links > kMostLinks)
                return unreadable(childPath, ELOOP);
            const ssize_t length = ::readlinkat(fd.get(), "", target.data(), target.size());
            if (length < 0)
                return unreadable(childPath, errno);
            if (size_t(length) >= target.size())
                return unreadable(childPath, ENAMETOOLONG);
            const QString text = QFile::decodeName(QByteArray(target.data(), length));
            if (text.startsWith(QLatin1Char('/')))
                folders.resize(1);
            const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (auto part = parts.crbegin(); part != parts.crend(); ++part)
                pending.prepend(*part);
            linked = true;
            continue;
        }
        if (last)
            return found(name, linked);
        if (!S_ISDIR(info.st_mode))
            return refused(childPath, ENOTDIR, QStringLiteral("%1 is not a folder").arg(childPath));

        // The program's own folder, left open to others by an earlier version: closed before it is judged.
        if (options.closeFolder && !linked && pending.size() == 1 && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) != 0) {
            const FileDescriptor open(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (open.isOpen() && ::fchmod(open.get(), info.st_mode & 0700) == 0)
                ::fstat(fd.get(), &info);
        }
        if (std::optional<Refused> problem = judgeFolder(childPath, info))
            return *problem;
        folders.push_back(Folder{std::move(fd), childPath, info});
    }
    return found(QStringLiteral("."), linked);
}

} // namespace ostrevane
