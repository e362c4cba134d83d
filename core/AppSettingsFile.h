#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FileStamp.h"
#include "platform/TrustedPath.h"

#include <QByteArray>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <variant>

namespace ostrevane {

// Where the user's settings live, and opening them without being held up by what is not a settings
// file: QSettings reads its file as it is made, and a named pipe in its place would hold the launch
// for ever; a folder there would leave every setting silently unsaved.
//
// The store the program works with never writes the settings file itself: QSettings writes through
// QSaveFile, which on a full disk can put a cut-off file in place and still report success. The store
// holds the values in a private stand-in file of its own, and the settings file is written whole by
// AppSettingsWriter from iniBytes(), in the INI form QSettings reads.
//
// The file stays the user's: a link in its place (a dotfiles set-up) is written through and kept, and
// what another program puts in the file while the program runs is kept by the writer.
class AppSettingsFile {
public:
    struct Opened {
        std::unique_ptr<QSettings> store;
        // What is wrong with the file; the store then starts from the defaults and is thrown away at exit.
        std::optional<QString> problem;
        // What the user may run to mend it, where there is such a command ("chmod go-w ~/.config").
        std::optional<QString> remedy;
    };

    // ~/.config/dunmorra/Ostrevane.conf (XDG_CONFIG_HOME when it is set).
    static QString userPath();
    // Opens `path` when it is a regular file (or a link to one) or absent, reached through folders and
    // links of this user's alone (TrustedPath), read once through one descriptor: the store holds what the
    // file holds, and its writer writes to `path` (to what a link there points to). Otherwise the store
    // starts empty, is written nowhere but its stand-in, and `problem` says why: what is at `path` instead,
    // who else may change the way to it, a file too large or one that cannot be read.
    static Opened open(const QString& path);
    // Opens the user's settings; `problem` as above.
    static Opened openUser() { return open(userPath()); }
    // A store made over a settings file elsewhere (a plain QSettings) opened as open() would open its file;
    // a store open() made is kept as it is.
    static Opened adopt(std::unique_ptr<QSettings> store);
    // What is at `path` when it is neither absent nor a regular file: "a folder", "a named pipe", ...
    static std::optional<QString> notAFile(const QString& path);

    // The settings file that `store` stands for: where its writer puts it, and beside which the attached
    // document's text is kept. For a store kept away from an unusable file, its private stand-in.
    static QString fileOf(const QSettings& store);
    // The file as open() read it, when it read one at rest: a write finds it unchanged since, or not.
    static std::optional<FileStamp> readAtLaunch(const QSettings& store);
    // Whether `store` stands for a settings file at all (rather than for nothing but its stand-in).
    static bool hasFile(const QSettings& store);

    // The program's own file is a few kilobytes and a hundred lines at most; a file past either bound is
    // damaged or not ours, and is neither read nor written. The lines bound the keys, which the store's own
    // thread goes through at every write; the bytes are read, merged and written on the writer's thread.
    static constexpr qint64 kLargestFile = 16 * 1024 * 1024;
    static constexpr qsizetype kMostLines = 1000;
    // Why `bytes` cannot be a settings file, when they are past a bound: "more than 16 MiB", ...
    static std::optional<QString> pastTheBounds(const QByteArray& bytes);

    // What the kernel says of other programs writing the file once it was read.
    enum class Writers {
        // None holds it open for writing: a read lease was granted (and let go at once).
        None,
        // Some program holds it open for writing: it may be in the middle of a save.
        Open,
        // The file system grants no lease (or the file is not this user's to lease).
        Unknown,
    };

    // What a settings file held when it was read through one descriptor, opened in `folder` without
    // following a link.
    struct Contents {
        // The file is there.
        bool exists = false;
        QByteArray bytes;
        QVariantMap values;
        // The file as it was read; whether it was the same after the read as before it.
        FileStamp stamp;
        bool steady = true;
        Writers writers = Writers::Unknown;
        // The descriptor read from: the file read, whatever stands at its name later.
        FileDescriptor held;
        // A link stands at the name now: the way to the file is to be found again.
        bool becameLink = false;
        // What stands there when it is not a regular file ("a named pipe"); `problem` then says so too.
        std::optional<QString> kind;
        // Why it could not be read: "<path> is a named pipe", "<path> cannot be read: <cause>", ...
        std::optional<QString> problem;
        // Why the private copy it is parsed from could not be written ("File too large"), when that was why.
        std::optional<QString> copyFailure;

        // No program holds the file read open for writing now (true where the kernel cannot tell, or where it
        // was open for writing when it was read and is taken as it stands).
        bool noWriterNow() const;
    };
    // How the file was reached.
    struct Way {
        // Through a link: the file is someone's elsewhere, and its mode is theirs to keep.
        bool linked = false;
        // In a folder others may add to (the sticky /tmp): a file there with other names may be another
        // user's hard link to a file of this user's.
        bool sharedFolder = false;
    };
    // `shownPath` names the file in `problem`. A file of this user left open to others is closed (0600),
    // unless it was reached through a link.
    static Contents read(int folder, const QByteArray& name, const QString& shownPath, Way way);

    // What a write puts in the file: what the file holds (`file`), with every key the program changed
    // (`changed`) as the program holds it (`program`: set, or removed when it holds none). A key the file
    // lacks is the user's removal only when the file was read whole and at rest (`fileAtRest`); otherwise
    // the program's value is kept.
    static QVariantMap merged(const QVariantMap& file, const QVariantMap& program, const QSet<QString>& changed,
                              bool fileAtRest);
    // The keys the program changed since the file was last read or written: those whose value differs from
    // what the file then held (`base`), those it no longer holds, and those set since (`assigned`) whatever
    // their value.
    static QSet<QString> changedKeys(const QVariantMap& base, const QVariantMap& program,
                                     const QSet<QString>& assigned);
    // A file read at rest that lacks all or nearly all of what it held when the program last read or wrote
    // it (`base`, less the keys the program changed since): where the kernel cannot tell whether a program
    // is still writing it, more likely a save caught half-way than the user's wish.
    static bool lostNearlyAll(const QVariantMap& file, const QVariantMap& base, const QSet<QString>& changed);
    // What the program's store takes from the file once `merged` was written: every key the program did
    // not change (`changed`: before the write was taken or since) takes the file's value (unless it reads the
    // same in the file already), and a key the program did not change that the file no longer holds goes.
    struct StoreUpdate {
        QVariantMap set;
        QStringList removed;
        bool operator==(const StoreUpdate&) const = default;
    };
    static StoreUpdate storeUpdate(const QVariantMap& held, const QVariantMap& merged, const QSet<QString>& changed);

    // Every key `store` holds, with its value.
    static QVariantMap values(const QSettings& store);
    // `values` as an INI file that QSettings reads back to the same values.
    static QByteArray iniBytes(const QVariantMap& values);
    // One value as the file holds it: a Boolean set in the store and the text read back are the same here.
    static QByteArray iniValue(const QVariant& value);
};

} // namespace ostrevane
