#pragma once

#include <QWidget>

namespace ostrevane {

// Every component of the view kit in two columns: the dark HUD pieces on a HUD card, and the
// control window's components on a dark window.
class KitDemoWindow : public QWidget {
    Q_OBJECT
public:
    explicit KitDemoWindow(QWidget* parent = nullptr);
};

} // namespace ostrevane
