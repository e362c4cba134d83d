#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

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
    };

    // ~/.config/dunmorra/Ostrevane.conf (XDG_CONFIG_HOME when it is set).
    static QString userPath();
    // Opens `path` when it is a regular file (or a link to one) or absent, in a folder of this user: the
    // store holds what the file holds, and its writer writes to `path` (to what a link there points to).
    // Otherwise the store starts empty, is written nowhere but its stand-in, and `problem` says what is at
    // `path` instead.
    static Opened open(const QString& path);
    // Opens the user's settings; `problem` as above.
    static Opened openUser() { return open(userPath()); }
    // A store made over a settings file elsewhere (a plain QSettings) opened as open() would open its file;
    // a store open() made is kept as it is.
    static Opened adopt(std::unique_ptr<QSettings> store);
    // What is at `path` when it is neither absent nor a regular file: "a folder", "a named pipe", ...
    static std::optional<QString> notAFile(const QString& path);
    // Why the settings at `path` are not the user's to use: their folder, the folder that holds it, or
    // the file belongs to another user (who could read the brief, or set where requests go); for a link,
    // also the file it points to, its folder or the folder above.
    static std::optional<QString> ownershipProblem(const QString& path);
    // Makes the folder of a settings file at `path` (0700) and the file itself (0600) when missing; closes
    // existing ones to other users.
    static void makePrivate(const QString& path);

    // The settings file that `store` stands for: where its writer puts it, and beside which the attached
    // document's text is kept. For a store kept away from an unusable file, its private stand-in.
    static QString fileOf(const QSettings& store);

    // Where a write of the settings file at `path` lands: the file at the end of a link there (`linked`),
    // once it is found to be the user's, as open() found it; otherwise `path`. `problem`: why nothing may
    // be written there.
    struct Target {
        QString path;
        bool linked = false;
        std::optional<QString> problem;
    };
    static Target writeTarget(const QString& path);

    // What a settings file holds now: its bytes and the values QSettings reads from them. A file that is
    // not there holds nothing; `problem` says why one that is there could not be read.
    struct Contents {
        QByteArray bytes;
        QVariantMap values;
        std::optional<QString> problem;
    };
    static Contents read(const QString& path);

    // Every key `store` holds, with its value.
    static QVariantMap values(const QSettings& store);
    // `values` as an INI file that QSettings reads back to the same values.
    static QByteArray iniBytes(const QVariantMap& values);
    // One value as the file holds it: a Boolean set in the store and the text read back are the same here.
    static QByteArray iniValue(const QVariant& value);
};

} // namespace ostrevane
