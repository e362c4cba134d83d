#pragma once

#include <QString>

namespace ostrevane {

// The clipboard and opening a file with the desktop's default application, behind one small layer
// so tests can see what the program did.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Replaces the clipboard's content with plain text.
    virtual void copyText(const QString& text) = 0;
    // Opens a local file with the user's default application; the answer is not awaited.
    virtual void openFile(const QString& path) = 0;
    // Shows a file or folder in the file manager, selected; the answer is not awaited.
    virtual void revealFile(const QString& path) = 0;

    // The real one: QClipboard and QDesktopServices.
    static DesktopServices& system();
};

} // namespace ostrevane
