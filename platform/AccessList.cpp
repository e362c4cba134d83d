#include "platform/AccessList.h"

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QtEndian>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// The access ACL as the kernel hands it out: a version, then entries of a tag, permission bits and an id,
// little-endian (linux/posix_acl_xattr.h).
constexpr char kAccessAttribute[] = "system.posix_acl_access";
constexpr quint32 kVersion = 2;
constexpr qsizetype kHeaderBytes = 4;
constexpr qsizetype kEntryBytes = 8;
constexpr quint16 kUser = 0x02;
constexpr quint16 kGroupObject = 0x04;
constexpr quint16 kGroup = 0x08;
constexpr quint16 kMask = 0x10;
constexpr quint16 kWrite = 0x02;
// No attribute value is larger (XATTR_SIZE_MAX).
constexpr qsizetype kLargestValue = 64 * 1024;

// What `get(data, size)` returns, in a buffer as large as it needs up to the kernel's bound; the errno of a
// read that failed.
template <typename Get>
std::variant<QByteArray, int> valueOf(Get get)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = get(buffer.data(), size_t(buffer.size()));
        if (length >= 0) {
            buffer.truncate(qsizetype(length));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() >= kLargestValue)
            return errno;
        buffer.resize(kLargestValue);
    }
}

bool failedWith(const std::variant<QByteArray, int>& value, int error)
{
    const int* failed = std::get_if<int>(&value);
    return failed && *failed == error;
}

std::variant<QByteArray, int> accessAttribute(int fd, bool folder)
{
    std::variant<QByteArray, int> value =
        valueOf([fd](char* data, size_t size) { return ::fgetxattr(fd, kAccessAttribute, data, size); });
    if (!failedWith(value, EBADF))
        return value;
    // fgetxattr refuses an O_PATH descriptor. The kernel's own link to what it holds leads to that very
    // file, whatever is at its name now, and asks no right on it.
    const QByteArray held = "/proc/self/fd/" + QByteArray::number(fd);
    value = valueOf([&held](char* data, size_t size) { return ::getxattr(held.constData(), kAccessAttribute, data, size); });
    if (!folder || !failedWith(value, ENOENT))
        return value;
    // Without /proc, a folder is opened itself.
    const FileDescriptor open(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open.isOpen())
        return errno;
    return valueOf(
        [&open](char* data, size_t size) { return ::fgetxattr(open.get(), kAccessAttribute, data, size); });
}

} // namespace

std::variant<AccessList::Writers, int> AccessList::writers(int fd, const struct stat& info)
{
    Writers writers;
    writers.owningGroup = (info.st_mode & S_IWGRP) != 0;
    // No entry of the group class writes while the group bits (the mask, where there is one) deny it.
    if (!writers.owningGroup)
        return writers;
    const std::variant<QByteArray, int> value = accessAttribute(fd, S_ISDIR(info.st_mode));
    if (const int* error = std::get_if<int>(&value)) {
        // No ACL beyond the mode, or none on this file system.
        if (*error == ENODATA || *error == EOPNOTSUPP || *error == ENOTSUP)
            return writers;
        return *error;
    }
    const QByteArray& bytes = std::get<QByteArray>(value);
    if (bytes.size() < kHeaderBytes || (bytes.size() - kHeaderBytes) % kEntryBytes != 0 ||
        qFromLittleEndian<quint32>(bytes.constData()) != kVersion)
        return EINVAL;
    struct Entry {
        quint16 tag;
        quint16 permissions;
        quint32 id;
    };
    std::vector<Entry> entries;
    for (qsizetype at = kHeaderBytes; at < bytes.size(); at += kEntryBytes) {
        const char* entry = bytes.constData() + at;
        entries.push_back(Entry{qFromLittleEndian<quint16>(entry), qFromLittleEndian<quint16>(entry + 2),
                                qFromLittleEndian<quint32>(entry + 4)});
    }
    // Judged on the ACL as read, not the mode read a moment before it: without a mask nothing is masked.
    bool maskWrites = true;
    for (const Entry& entry : entries) {
        if (entry.tag == kMask)
            maskWrites = (entry.permissions & kWrite) != 0;
    }
    writers.owningGroup = false;
    for (const Entry& entry : entries) {
        if ((entry.permissions & kWrite) == 0 || !maskWrites)
            continue;
        if (entry.tag == kGroupObject)
            writers.owningGroup = true;
        else if (entry.tag == kUser)
            writers.users.push_back(uid_t(entry.id));
        else if (entry.tag == kGroup)
            writers.groups.push_back(gid_t(entry.id));
    }
    return writers;
}

} // namespace ostrevane
