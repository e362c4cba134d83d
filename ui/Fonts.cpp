#include "ui/Fonts.h"

#include <QFontDatabase>

#include <cmath>

namespace ostrevane {

void Fonts::setPixelSize(QFont& font, qreal pixelSize)
{
    if (std::abs(pixelSize - std::round(pixelSize)) < 1e-6) {
        font.setPixelSize(int(std::lround(pixelSize)));
    } else {
        // QFont takes only whole pixel sizes; at 96 dpi a point is 4/3 pixel.
        font.setPointSizeF(pixelSize * 0.75);
    }
}

QFont Fonts::make(qreal pixelSize, QFont::Weight weight, FontDesign design, bool italic)
{
    QFont font = design == FontDesign::Monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                  : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (design == FontDesign::Monospaced)
        font.setStyleHint(QFont::Monospace);
    font.setWeight(weight);
    font.setItalic(italic);
    setPixelSize(font, pixelSize);
    return font;
}

} // namespace ostrevane
