#pragma once

#include <QFont>

namespace ostrevane {

enum class FontDesign { Default, Monospaced, Rounded };

// Fonts by pixel size (1 design point = 1 device-independent pixel). The rounded design has no
// counterpart on the Linux desktop and falls back to the default sans.
class Fonts {
public:
    // Weights as the design names them.
    static constexpr QFont::Weight Regular = QFont::Normal;
    static constexpr QFont::Weight Medium = QFont::Medium;
    static constexpr QFont::Weight Semibold = QFont::DemiBold;
    static constexpr QFont::Weight Bold = QFont::Bold;
    static constexpr QFont::Weight Heavy = QFont::ExtraBold;

    static QFont make(qreal pixelSize, QFont::Weight weight = Regular, FontDesign design = FontDesign::Default,
                      bool italic = false);
    // `font` with the bundled symbol font behind its own family, so a text may hold a symbol of the icon
    // table (Icon::text) among its letters.
    static QFont withSymbols(QFont font);
    // Sets a size in pixels that may be fractional; whole sizes stay pixel sizes.
    static void setPixelSize(QFont& font, qreal pixelSize);
};

} // namespace ostrevane
