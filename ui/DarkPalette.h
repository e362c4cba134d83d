#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace ostrevane {

// The dark palette of the panels and windows, and the primary/secondary label colours that the
// components read from whatever palette they sit in.
class DarkPalette {
public:
    static QPalette make();
    // Applies the dark palette to a widget (and, through inheritance, its children).
    static void apply(QWidget* widget);

    static bool isDark(const QPalette& palette);
    // The primary label colour: the palette's window text.
    static QColor primary(const QPalette& palette);
    // The secondary label colour: window text at 55 %.
    static QColor secondary(const QPalette& palette);
};

} // namespace ostrevane
