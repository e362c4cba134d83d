#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace ostrevane {

// Small helpers shared by the first-run pages, which are drawn white on a dark gradient whatever
// the desktop's colours.

// White at an opacity.
QColor whiteAt(qreal opacity);

// A plain-text label in a font and colour; `wrap` lets it take as many lines as it needs.
QLabel* onboardingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent, bool wrap = false,
                        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// A borderless button on a capsule: its label (and a symbol before it, if any) in `textColor`,
// `fillCss` a style-sheet brush behind it, paddings in pixels.
QPushButton* capsuleButton(const QString& text, const QString& symbol, const QFont& font, const QColor& textColor,
                           const QString& fillCss, int verticalPaddingPx, int horizontalPaddingPx, QWidget* parent);

// A colour as a style-sheet rgba() value.
QString cssColor(const QColor& color);

} // namespace ostrevane
