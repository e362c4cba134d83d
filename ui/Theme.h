#pragma once

#include "model/SessionModels.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

namespace ostrevane {

// The fixed colours of the dark HUD panels, shared by the control window and first-run views, and
// the platform-like colours of the control window's component kit.
class Theme {
public:
    static QColor green();      // the application's green accent
    static QColor mint();       // answer kind
    static QColor greenWash();  // green at 12 %
    static QColor sky();        // question kind
    static QColor orange();     // move kind
    static QColor violet();
    static QColor red();
    static QColor ink();        // near-black; the brand mark's letter
    static QColor amber();      // warning chips of the audio meters
    static QColor hudPanelBackground();
    static QColor hudHairline();
    // The brand fill, top-leading to bottom-trailing corner of rect.
    static QLinearGradient brandGradient(const QRectF& rect);

    static QColor kindColor(CueKind kind);

    // The desktop's system accent colours (dark or light variant chosen by the window colour).
    static QColor systemBlue(bool dark = true);
    static QColor systemGreen(bool dark = true);
    static QColor systemOrange(bool dark = true);
    static QColor systemRed(bool dark = true);
    // The system green where it is the colour of text or a symbol on the kit's faint fills (a button's
    // label): on a light window a deeper shade, which reads at 4.6 : 1 against the grey painted under it
    // where a button sits on a card (the darkest of its places), where the bright one reads at 1.6 : 1.
    static QColor readableGreen(bool dark);

    // The colour at an opacity multiplied into its alpha.
    static QColor withOpacity(QColor color, qreal opacity);
    // White at an opacity: the text and fills of the dark panels, drawn white whatever the desktop's colours.
    static QColor white(qreal opacity);
    // The colour as a style-sheet rgba() value.
    static QString cssColor(const QColor& color);

    // A symbol glyph is drawn this much larger than the text size it stands beside, so that it
    // matches the visual weight of the text.
    static constexpr qreal kSymbolScale = 1.25;
};

} // namespace ostrevane
