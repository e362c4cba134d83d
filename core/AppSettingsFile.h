#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

// Where the user's settings live, and opening them without being held up by what is not a settings
// file: QSettings reads its file as it is made, and a named pipe in its place would hold the launch
// for ever; a folder there would leave every setting silently unsaved.
class AppSettingsFile {
public:
    struct Opened {
        std::unique_ptr<QSettings> store;
        // What is wrong with the file; the store then starts from the defaults and is thrown away at exit.
        std::optional<QString> problem;
    };

    // ~/.config/dunmorra/Ostrevane.conf (XDG_CONFIG_HOME when it is set).
    static QString userPath();
    // Opens `path` as an INI store when it is a regular file (or a link to one) or absent. Otherwise the
    // store lives in a private temporary folder, and `problem` says what is at `path` instead.
    static Opened open(const QString& path);
    // Opens the user's settings; `problem` as above.
    static Opened openUser() { return open(userPath()); }
    // What is at `path` when it is neither absent nor a regular file: "a folder", "a named pipe", ...
    static std::optional<QString> notAFile(const QString& path);
    // Makes the folder of a settings file at `path` (0700) and the file itself (0600) when missing; closes
    // existing ones to other users.
    static void makePrivate(const QString& path);
};

} // namespace ostrevane
