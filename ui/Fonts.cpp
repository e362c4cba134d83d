#include "ui/Fonts.h"

#include "ui/Icon.h"

#include <QFontDatabase>
#include <QFontInfo>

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

QFont Fonts::withSymbols(QFont font)
{
    // The family the font resolves to, by its real name: a generic name ("Sans Serif") in a family list
    // would let the symbol font take the letters too.
    const QString letters = QFontInfo(font).family();
    font.setFamilies({letters, Icon::fontFamily()});
    return font;
}

} // namespace ostrevane
