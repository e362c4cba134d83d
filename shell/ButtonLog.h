#pragma once

class QWidget;

namespace ostrevane {

// A debug query for scripted runs of the whole program: with OSTREVANE_LOG_BUTTONS=1 in the
// environment, writes one "[Buttons] …" line per visible button of `window` with its text and its
// centre, in the window and on the screen, so an outside driver (xdotool) can click it. Off
// otherwise.
bool buttonLogEnabled();
void logButtons(QWidget* window);

} // namespace ostrevane
