#pragma once

#include <QString>

class QWidget;

namespace ostrevane {

class DesktopServices;

// Tells the user that the desktop could not open a file or folder (it has no program for it), says
// where it is and lets them copy its path. Window-modal over `parent`, never blocking the loop; it
// deletes itself when dismissed. `desktop` must outlive it.
class FileNotOpenedNotice {
public:
    static constexpr char kObjectName[] = "fileNotOpenedNotice";
    static constexpr char kCopyButtonName[] = "copyPathButton";

    static void show(QWidget* parent, const QString& path, DesktopServices& desktop);
};

} // namespace ostrevane
