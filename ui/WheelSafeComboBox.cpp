#include "ui/WheelSafeComboBox.h"

#include <QWheelEvent>

namespace ostrevane {

WheelSafeComboBox::WheelSafeComboBox(QWidget* parent) : QComboBox(parent)
{
    // The default focus policy lets a wheel focus the menu, which would then take the next notch.
    setFocusPolicy(Qt::StrongFocus);
}

void WheelSafeComboBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        // Ignored, the event travels to the parents: the scroll area around the page scrolls.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

} // namespace ostrevane
