#pragma once

#include <QMetaType>

#include <ctime>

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

    static FileStamp of(const struct stat& info)
    {
        return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

} // namespace ostrevane

Q_DECLARE_METATYPE(ostrevane::FileStamp)
