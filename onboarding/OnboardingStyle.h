#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace ostrevane {

// The first-run pages' button, drawn white on their dark gradient whatever the desktop's colours: a borderless
// button on a capsule, its label (and a symbol before it, if any) in `textColor`, `fillCss` a style-sheet brush
// behind it, paddings in pixels.
QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent);

} // namespace ostrevane
