#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace ostrevane {

// A plain-text label in a font and colour (the colour may be translucent white, as the HUD draws most text).
QLabel* makeHUDLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Changes a label's text colour; nothing when it already has it.
void setHUDLabelColor(QLabel* label, const QColor& color);
QColor hudLabelColor(const QLabel* label);
// White at an opacity, the HUD's text colour.
QColor white(qreal opacity);

} // namespace ostrevane
