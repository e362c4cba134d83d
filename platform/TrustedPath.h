#pragma once

#include "platform/FileDescriptor.h"

#include <QMetaType>
#include <QString>

#include <ctime>
#include <optional>
#include <variant>

#include <sys/stat.h>

namespace ostrevane {

// What tells one state of a file from another: the file itself (device and inode), its size and when its
// contents or its inode last changed. A file that reads the same stamp before and after a read was not
// written during it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& info);
    bool operator==(const FileStamp& other) const;
};

// Finds a file the way the kernel does, one name at a time from the root, but only through what the user
// vouches for: every folder and every link on the way belongs to the user or to the system (root), and no
// folder on the way can be changed by anyone else. A shared folder with the sticky bit (/tmp) may be passed
// through: there only an entry's owner can move or replace it, and the entry must be the user's or root's.
// A link in such a folder is followed only where the kernel's protected-links rule follows it (the link is
// the user's, or the folder owner's), whatever that rule is set to on this machine. Each step is opened
// without following links and judged on what was opened, so nothing put in its place in between is taken.
class TrustedPath {
public:
    struct Options {
        // Folders missing on the way are made (0700), up to the first link: what a link points into is the
        // user's own to make.
        bool makeFolders = false;
        // The folder that holds the named file, when it is the user's and reached without a link, is closed
        // to other users (0700) before it is judged: the program's own folder, left open by an earlier
        // version.
        bool closeFolder = false;
    };

    struct Found {
        // The folder that holds the file (an O_PATH descriptor), and its path as it was reached.
        FileDescriptor folder;
        QString folderPath;
        // The file's name in that folder. What stood there when it was found was no link; it may be absent.
        QString name;
        // A link was followed on the way.
        bool linked = false;
        // The folder that holds the file is a shared one with the sticky bit (/tmp).
        bool sharedFolder = false;

        QString path() const;
    };

    struct Refused {
        // What was refused: a folder, a link or the file.
        QString path;
        // The errno of a step that failed; 0 when the step was refused for whom it belongs to.
        int code = 0;
        // "<path> belongs to another user", "<path> cannot be read: <cause>", ...
        QString description;
        // The command that lets it through, where the user may run one ("chmod go-w <path>").
        std::optional<QString> remedy;
    };

    static std::variant<Found, Refused> walk(const QString& path, Options options);
    static std::variant<Found, Refused> walk(const QString& path) { return walk(path, Options()); }
};

} // namespace ostrevane

Q_DECLARE_METATYPE(ostrevane::FileStamp)
