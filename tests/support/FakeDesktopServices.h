#pragma once

#include "platform/DesktopServices.h"

#include <QStringList>

namespace ostrevane::test {

// Records what the program put on the clipboard and which files it asked the desktop to open or show.
class FakeDesktopServices final : public DesktopServices {
public:
    void copyText(const QString& text) override { copied.append(text); }
    void openFile(const QString& path) override { opened.append(path); }
    void revealFile(const QString& path) override { revealed.append(path); }

    QStringList copied;
    QStringList opened;
    QStringList revealed;
};

} // namespace ostrevane::test
