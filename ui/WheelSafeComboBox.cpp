#include "ui/WheelSafeComboBox.h"

#include <QWheelEvent>

namespace ostrevane {

WheelSafeComboBox::WheelSafeComboBox(QWidget* parent) : QComboBox(parent)
{
    // The default focus policy lets a wheel focus the menu.
    setFocusPolicy(Qt::StrongFocus);
}

void WheelSafeComboBox::wheelEvent(QWheelEvent* event)
{
    // Ignored, the event travels to the parents: the scroll area around the page scrolls. The opened list
    // is a window of its own and gets its wheel events directly.
    event->ignore();
}

} // namespace ostrevane
