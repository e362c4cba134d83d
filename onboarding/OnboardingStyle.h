#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace ostrevane {

// The first-run pages' button, drawn white on their dark gradient whatever the desktop's colours: a borderless
// button on a capsule, its label (and a symbol before it, if any) in `textColor`, `fillCss` a style-sheet brush
// behind it, paddings in pixels. Keyboard focus shows as the capsule's edge drawn in `focusEdge` where the style
// would draw its focus frame, a rectangle inside the capsule; and a click leaves the focus where it was.
QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent,
                           const QColor& focusEdge);

} // namespace ostrevane
