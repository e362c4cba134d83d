#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

#include <sys/types.h>

class QFile;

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

    // Why a file was not written, with the path and the cause apart, so that a caller says either without
    // taking a sentence apart.
    struct WriteError {
        QString path;
        // The errno of the step that failed.
        int code = 0;
        // The cause in words: the system's for `code` ("No space left on device"), "it is a folder".
        QString reason;
        // "<path> cannot be written: <reason>"
        QString description() const;
    };

    // A file written whole beside `name` in the folder open at `folder` (an O_PATH descriptor will do) and
    // synced, not yet in the file's place: commit() renames it over `name`. Until then it is removed when
    // this goes, through the folder's descriptor: no failed write leaves it behind, also when the folder
    // was moved meanwhile. The folder's descriptor must outlive it.
    class NewFile {
    public:
        // `name` is the file's name in the folder, as its bytes; `shownPath` names the file in a WriteError.
        static std::variant<NewFile, WriteError> write(int folder, const QByteArray& name, const QString& shownPath,
                                                       const QByteArray& bytes);
        NewFile(NewFile&& other) noexcept;
        NewFile& operator=(NewFile&&) = delete;
        NewFile(const NewFile&) = delete;
        NewFile& operator=(const NewFile&) = delete;
        ~NewFile();

        // Puts the file in place; once that succeeds, the file is no longer this object's to remove.
        std::optional<WriteError> commit();

    private:
        NewFile(int folder, QByteArray temporary, QByteArray name, QString shownPath);

        int m_folder;
        QByteArray m_temporary;
        QByteArray m_name;
        QString m_shownPath;
        bool m_settled = false;
    };

    // Writes `bytes` whole or not at all: into a new 0600 file beside `path`, then renamed over it. A
    // symbolic link at `path` is replaced by the file, never followed (`replacedLink` says so). Why nothing
    // was written, when it was not.
    static std::optional<WriteError> writeChecked(const QString& path, const QByteArray& bytes,
                                                  bool* replacedLink = nullptr);
    // As writeChecked, the error said in a sentence (WriteError::description).
    static std::optional<QString> write(const QString& path, const QByteArray& bytes, bool* replacedLink = nullptr);

    // The file a chain of symbolic links at `path` ends at (it need not exist yet), in the real folder that
    // holds it; `path` itself (made absolute) when it is no link, whatever its folder. Nothing when the
    // chain does not end.
    static std::optional<QString> resolveLinks(const QString& path);

    // Closes an existing regular file of this user to others (0600); links and others' files are left
    // alone. False only when a needed change failed.
    static bool tightenFile(const QString& path);

    // Makes a write past the process's file-size limit (ulimit -f) fail with EFBIG, to be said and cleaned
    // up like any other failed write, instead of ending the process with SIGXFSZ halfway through a file.
    // For the whole process: called once at its start.
    static void letWritesPastTheSizeLimitFail();

    // What a file of mode `mode` is, in words: "a folder", "a regular file", "a named pipe", "a symbolic
    // link", "a socket" or "a device".
    static QString fileKind(mode_t mode);
    // What stands at `path` when it is there and is not a regular file (a link is followed): "a folder",
    // "a named pipe", "a socket" or "a device". Nothing for a regular file or when nothing is there.
    static std::optional<QString> notARegularFile(const QString& path);
    // Opens `path` into `file` for reading, only when it is a regular file and without ever blocking: a pipe
    // put in the file's place since it was looked at must not hold the reader. What stands there instead
    // when it is not a regular file; otherwise `file.isOpen()` says whether it opened (Qt's words in
    // `file.errorString()` when not).
    static std::optional<QString> openRegularFile(QFile& file, const QString& path);

    // "<path> belongs to another user" when `path` or one of the `ownLevels` - 1 folders above it exists
    // and is not this user's, or the folder above those (which can swap them for others) is neither this
    // user's nor the system's. Links are judged by what they point to. Nothing when all are the user's.
    static std::optional<QString> ownedByAnotherUser(const QString& path, int ownLevels);
};

} // namespace ostrevane
