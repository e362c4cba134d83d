#pragma once

#include <QString>

#include <functional>

namespace ostrevane {

// The clipboard and opening a file with the desktop's default application, behind one small layer
// so tests can see what the program did.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Replaces the clipboard's content with plain text.
    virtual void copyText(const QString& text) = 0;
    // Told when the desktop could not open what was asked (it has no program for it), perhaps later, with
    // the place it could not open: the file itself, or the folder that showing a file fell back to.
    using NotOpened = std::function<void(const QString& path)>;

    // Opens a local file with the user's default application; returns at once, the answer comes later.
    virtual void openFile(const QString& path, NotOpened onNotOpened = {}) = 0;
    // Shows a file or folder in the file manager, selected; returns at once, the answer comes later.
    virtual void revealFile(const QString& path, NotOpened onNotOpened = {}) = 0;

    // The real one: QClipboard, the file managers' D-Bus interface and xdg-open (QDesktopServices without it).
    static DesktopServices& system();
};

} // namespace ostrevane
