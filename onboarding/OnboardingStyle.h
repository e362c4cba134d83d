#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QPushButton;
class QWidget;

namespace ostrevane {

// The first-run pages' button, drawn white on their dark gradient whatever the desktop's colours: a borderless
// button on a capsule, its label (and a symbol before it, if any) in `textColor`, `fillCss` a style-sheet brush
// behind it, paddings in pixels. With `focusEdge`, keyboard focus shows as the capsule's edge drawn in that colour
// where the style would draw its focus frame, a rectangle inside the capsule; and a click leaves the focus where it
// was. Without it the button keeps the style's focus frame.
QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent,
                           std::optional<QColor> focusEdge = std::nullopt);

} // namespace ostrevane
