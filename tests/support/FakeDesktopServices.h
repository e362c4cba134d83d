#pragma once

#include "platform/DesktopServices.h"

#include <QFileInfo>
#include <QStringList>

namespace ostrevane::test {

// Records what the program put on the clipboard and which files it asked the desktop to open or show;
// with canOpen false it answers as a desktop that has nothing to open them with. Such a desktop has no
// file manager to show a file in either, so showing one falls back to its folder, and that folder is what
// it could not open.
class FakeDesktopServices final : public DesktopServices {
public:
    void copyText(const QString& text) override { copied.append(text); }
    void openFile(const QString& path, NotOpened onNotOpened = {}) override
    {
        opened.append(path);
        if (!canOpen && onNotOpened)
            onNotOpened(path);
    }
    void revealFile(const QString& path, NotOpened onNotOpened = {}) override
    {
        revealed.append(path);
        const QFileInfo info(path);
        if (!canOpen && onNotOpened)
            onNotOpened(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    }

    bool canOpen = true; // false: as a desktop without a program to open files
    QStringList copied;
    QStringList opened;
    QStringList revealed;
};

} // namespace ostrevane::test
