#pragma once

#include <QKeySequence>
#include <QString>

namespace ostrevane {

// The program's keyboard shortcuts and the one way their keys are written wherever a view names them
// (key caps, legends, tooltips): the desktop's own notation, "Ctrl+Shift+Space".
class ShortcutKeys {
public:
    // Global hot keys.
    static QKeySequence toggleHUD();      // show / hide the suggestion HUD
    static QKeySequence askAnything();    // the HUD's question field
    static QKeySequence reapplyStealth(); // rebuild the HUD panels
    static QKeySequence toggleAdvanced(); // show / hide the advanced settings
    // In the control window.
    static QKeySequence startStop();

    // How a key combination is written for the user.
    static QString text(const QKeySequence& keys);
};

} // namespace ostrevane
