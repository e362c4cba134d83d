#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrevane {

// The program's folders and files hold the user's words (settings, the brief's document, sessions,
// reports): folders are mode 0700 and files 0600, whatever the umask, and a write never goes through a
// symbolic link to somewhere else.
class PrivateFiles {
public:
    // Makes `folder` and its missing parents (each 0700). The last `ownLevels` components are the
    // program's own: when they exist already as real folders of this user, they are closed to others.
    // A link among them is left as the user made it. The problem when `folder` cannot be used.
    static std::optional<QString> ensureFolder(const QString& folder, int ownLevels = 1);

    // Writes `bytes` whole or not at all: into a new 0600 file beside `path`, then renamed over it. A
    // symbolic link at `path` is replaced by the file, never followed (`replacedLink` says so). The
    // problem when nothing was written.
    static std::optional<QString> write(const QString& path, const QByteArray& bytes, bool* replacedLink = nullptr);

    // Closes an existing regular file of this user to others (0600); links and others' files are left
    // alone. False only when a needed change failed.
    static bool tightenFile(const QString& path);
};

} // namespace ostrevane
