#pragma once

#include <QApplication>
#include <QPointF>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>

namespace ostrevane::test {

// Turns the mouse wheel `notches` steps (positive: away from the user, up; negative: down) with the pointer
// over the centre of `target`. The event enters through the target's window and counts as the platform's
// own, so the widget under the pointer gets it first and whatever it ignores goes on to its parents (Qt
// lets only such events travel).
inline void turnWheel(QWidget* target, int notches)
{
    QWidget* window = target->window();
    window->winId(); // the window handle exists
    QWindow* handle = window->windowHandle();
    const int step = notches > 0 ? 120 : -120;
    for (int i = 0; i < std::abs(notches); ++i) {
        const QPoint local = target->mapTo(window, target->rect().center());
        const QPoint global = window->mapToGlobal(local);
        QWheelEvent wheel(QPointF(local), QPointF(global), QPoint(), QPoint(0, step), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        // notify(), not sendEvent(): sending marks an event as the program's own.
        QCoreApplication::instance()->notify(handle, &wheel);
        QApplication::processEvents();
    }
}

} // namespace ostrevane::test
