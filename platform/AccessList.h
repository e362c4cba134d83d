#pragma once

#include <variant>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace ostrevane {

// Who a file's or folder's access ACL lets write it, as the kernel grants it. The mode's group bits are the
// ACL's mask where it has named entries, so a folder that reads as 0775 of a group of one may still be
// open to any user or group the ACL names. Each entry of the group class counts only with the write bit
// the mask leaves it. Only the access ACL decides who may write now: a folder's default ACL is what new
// files start from, and the program's own files are made 0600, which masks every entry they inherit.
class AccessList {
public:
    struct Writers {
        // The owning group may write.
        bool owningGroup = false;
        // The users and groups the ACL names that may write, as the kernel shows them to this process (an
        // id this user namespace does not map reads as -1).
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
    };

    // Who besides the owner and the others may write what `fd` holds open (an O_PATH descriptor will do);
    // `info` is its fstat. Without an ACL, or on a file system without them, the mode says it all. The errno
    // of a read that failed.
    static std::variant<Writers, int> writers(int fd, const struct stat& info);
};

} // namespace ostrevane
