#pragma once

#include "shell/ControlWindowPlacement.h"

#include <QList>
#include <QRect>

#include <functional>
#include <optional>

class QWidget;

namespace ostrevane {

// What the Application asks of the windows. ProgramWindows fills the hooks with the real views; tests of
// the Application's own logic leave them empty or give small stand-ins, so it needs no windows to run.
// Each hook may be left empty: the Application then skips that step. All run on the GUI thread.
struct WindowHooks {
    // Makes the control window's content (RootView): a top-level widget, not a panel. The shell
    // titles it "Ostrevane", sizes it, keeps it when it is closed and finds it again afterwards.
    std::function<QWidget*()> makeControlWindow;
    // At launch: makes the suggestion HUD and the translation HUD and shows them.
    std::function<void()> openPanels;
    // Closes both HUDs and makes them again in the frames they had; the shell then reopens the
    // pinned cues. After a wake, a change of screens, and Ctrl+Shift+R.
    std::function<void()> rebuildPanels;
    // The application became active: re-apply the stealth rule to the two HUD windows only.
    std::function<void(bool stealth)> reassertPanels;
    // The ask hot key, after the HUD was switched on and the focus tick raised: bring the
    // suggestion HUD's window forward with the keyboard.
    std::function<void()> focusSuggestionHUD;
    // At launch and on every change of stealth mode: keep the control window off the taskbar
    // while stealth is on.
    std::function<void(bool stealth)> applyTaskbarPolicy;
    // Quitting, once the session is saved: close both HUD windows.
    std::function<void()> closePanels;
    // The panels on screen: each one's card now and at its fullest (screen coordinates). At launch the
    // control window is placed clear of them.
    std::function<QList<ControlWindowPlacement::Panel>()> panelFrames;
    // Where the control window's start button is, in the window's coordinates; nothing when the window
    // shows none (the first-run flow).
    std::function<std::optional<QRect>(QWidget* controlWindow)> startButtonArea;
};

} // namespace ostrevane
