#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <sys/stat.h>

namespace ostrevane {

// Finds a file the way the kernel does, one name at a time from the root, but only through what the user
// vouches for: every folder and every link on the way belongs to the user or to the system (root), and no
// folder on the way can be changed by anyone else. A folder its group may write counts as the user's own when
// that group is the user's alone: the user's primary group, no other account's, listing no other member (the
// private group each user gets where the umask is 002); an access ACL that lets any other user or group write
// it (the mode's group bits are then the ACL's mask) makes it another's again. A shared folder with the sticky
// bit (/tmp) may be passed through: there only an entry's owner can move or replace it, and the entry must be
// the user's or root's; the file found there must have no other name, which anyone could have given it. A link
// in such a folder is followed only where the kernel's protected-links rule follows it (the link is the
// user's, or the folder owner's), whatever that rule is set to on this machine. Each step is opened without
// following links and judged on what was opened, so nothing put in its place in between is taken. The file
// found is judged as the folders are where the one who reads it will not close it: a file a link leads to
// keeps its mode, and root's is not the user's to close; the user's own file reached without a link is closed
// as it is read.
//
// The folders above the user's home are the system's business, not the user's: they are passed without being
// judged when the file lies in the home (a sandbox shows / and /home as belonging to no one it knows). A file
// that lies outside the home is judged all the way from the root.
class TrustedPath {
public:
    // An account as the group rule sees it: its passwd entry's name, uid and primary group.
    struct Account {
        QByteArray name;
        uid_t uid = 0;
        gid_t group = 0;
    };
    // The accounts the group rule asks about: passwd entries (those with the group as their primary group and
    // the user's own will do), and the members each group entry lists. A group without an entry here is
    // nobody's private group.
    struct Accounts {
        std::vector<Account> users;
        std::map<gid_t, std::vector<QByteArray>> members;
    };

    struct Options {
        // Folders missing on the way are made (0700), up to the first link: what a link points into is the
        // user's own to make.
        bool makeFolders = false;
        // The folder that holds the named file, when it is the user's and reached without a link, is closed
        // to other users (0700) before it is judged: the program's own folder, left open by an earlier
        // version.
        bool closeFolder = false;
        // The accounts the group rule asks about in place of the system's.
        const Accounts* accounts = nullptr;
    };

    struct Found {
        // The folder that holds the file (an O_PATH descriptor), and its path as it was reached.
        FileDescriptor folder;
        QString folderPath;
        // The file's name in that folder, as its bytes. What stood there when it was found was no link; it
        // may be absent.
        QByteArray name;
        // A link was followed on the way.
        bool linked = false;
        // The folder is shared (others may add to it, the sticky bit keeping them to their own entries): what
        // is opened there is to be judged again on its descriptor.
        bool sharedFolder = false;

        QString path() const;
    };

    struct Refused {
        // What was refused: a folder, a link or the file.
        QString path;
        // The errno of a step that failed; 0 when the step was refused for who owns it or may change it.
        int code = 0;
        // "<path> belongs to another user", "<path> cannot be read: <cause>", ...
        QString description;
        // For the user's own folder or file refused for its mode or ACL, the command that closes it to the
        // others: "chmod go-w <path>", "setfacl -x u:bo,g:staff <path>", "setfacl -b <path>".
        std::optional<QString> remedy;
    };

    static std::variant<Found, Refused> walk(const QString& path, Options options);
    static std::variant<Found, Refused> walk(const QString& path) { return walk(path, Options()); }

    // `path` made absolute as the kernel would take it: a relative path after the current folder's physical
    // path. Nothing is cleaned: ".." after a linked folder is the kernel's to follow.
    static QString absolute(const QString& path);

    // Whether `group` holds no one but `user`: it is the user's primary group, no other account's primary
    // group, and its entry lists no member but the user.
    static bool privateGroup(gid_t group, uid_t user, const Accounts& accounts);
};

} // namespace ostrevane
